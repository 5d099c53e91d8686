// As 32-bit little-endian words, frei0r's pixel is a<<24 | b<<16 | g<<8 | r
// and the world's is b<<24 | g<<16 | r<<8 | a: one is the other rotated by a
// byte, which SSE2 does for four pixels with two shifts and an or.
#include "rgba_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto::frei0r {

// The vector loops treat a row of PF_Pixel as packed bytes, four to a pixel; padding would shift
// every pixel after the first.
static_assert(sizeof(PF_Pixel) == 4, "a world pixel is four bytes");

void rgba_to_argb_row_plain(const unsigned char* src, PF_Pixel* dst, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x, src += 4) dst[x] = PF_Pixel{src[3], src[0], src[1], src[2]};
}

void argb_to_rgba_row_plain(const PF_Pixel* src, unsigned char* dst, std::size_t count)
{
    for (std::size_t x = 0; x < count; ++x, dst += 4) {
        dst[0] = src[x].red;
        dst[1] = src[x].green;
        dst[2] = src[x].blue;
        dst[3] = src[x].alpha;
    }
}

void argb_to_rgba_row_in_place_plain(PF_Pixel* row, std::size_t count)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    for (std::size_t x = 0; x < count; ++x, bytes += 4) {
        // The copy is needed because bytes overlays row[x]: writing red into byte 0 destroys the
        // alpha that still has to go into byte 3.
        const PF_Pixel p = row[x];
        bytes[0] = p.red;
        bytes[1] = p.green;
        bytes[2] = p.blue;
        bytes[3] = p.alpha;
    }
}

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

void rgba_to_argb_row(const unsigned char* src, PF_Pixel* dst, std::size_t count)
{
    auto* out = reinterpret_cast<unsigned char*>(dst);
    std::size_t x = 0;
    // Two registers of four pixels a turn. Of 19 pixels the loop converts 16 and the plain form
    // the last 3; a row shorter than 8 is left to the plain form.
    for (; x + 8 <= count; x += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16));
        // Bytes 1, 2, 3, 4 load as 0x04030201. Shifted left by 8 that is 0x03020100, shifted right
        // by 24 it is 0x04, and together they store as 4, 1, 2, 3. The right shift must be
        // logical: an arithmetic one would spread the top bit of an alpha of 128 or more over the
        // colours.
        a = _mm_or_si128(_mm_slli_epi32(a, 8), _mm_srli_epi32(a, 24));
        b = _mm_or_si128(_mm_slli_epi32(b, 8), _mm_srli_epi32(b, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), b);
    }
    rgba_to_argb_row_plain(src + 4 * x, dst + x, count - x);
}

void argb_to_rgba_row(const PF_Pixel* src, unsigned char* dst, std::size_t count)
{
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    std::size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x + 16));
        // The opposite rotation: 0x03020104 becomes 0x04030201, so alpha moves from the lowest
        // byte to the highest.
        a = _mm_or_si128(_mm_srli_epi32(a, 8), _mm_slli_epi32(a, 24));
        b = _mm_or_si128(_mm_srli_epi32(b, 8), _mm_slli_epi32(b, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x + 16), b);
    }
    argb_to_rgba_row_plain(src + x, dst + 4 * x, count - x);
}

// Each block of eight pixels is loaded whole before it is stored, so the
// vector loop is the plain one's in place.
void argb_to_rgba_row_in_place(PF_Pixel* row, std::size_t count)
{
    auto* bytes = reinterpret_cast<unsigned char*>(row);
    std::size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * x + 16));
        a = _mm_or_si128(_mm_srli_epi32(a, 8), _mm_slli_epi32(a, 24));
        b = _mm_or_si128(_mm_srli_epi32(b, 8), _mm_slli_epi32(b, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * x), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * x + 16), b);
    }
    // The tail must start at the first pixel the loop has not touched, since converting one twice
    // in place would rotate its bytes again.
    argb_to_rgba_row_in_place_plain(row + x, count - x);
}

#else

// Built when SSE2 is absent or the byte order is not known to be little-endian, on which the
// shifts above depend. The names and results are the same, so callers need not know which form
// they get.
void rgba_to_argb_row(const unsigned char* src, PF_Pixel* dst, std::size_t count)
{
    rgba_to_argb_row_plain(src, dst, count);
}

void argb_to_rgba_row(const PF_Pixel* src, unsigned char* dst, std::size_t count)
{
    argb_to_rgba_row_plain(src, dst, count);
}

void argb_to_rgba_row_in_place(PF_Pixel* row, std::size_t count)
{
    argb_to_rgba_row_in_place_plain(row, count);
}

#endif

}  // namespace velto::frei0r
