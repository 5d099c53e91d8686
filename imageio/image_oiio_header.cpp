// The OpenImageIO module's header reader: the file opened, its first
// subimage's header taken, no pixels read.
#include <OpenImageIO/imageio.h>

#include "image_error.h"
#include "image_oiio.h"

namespace velto::imageio {

ImageHeader read_oiio_header(const std::string& path, const std::string& named_as)
{
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        std::string e = OIIO::geterror();
        fail_file("read", path, e.empty() ? "no image format reads it" : e);
    }
    const OIIO::ImageSpec& header = in->spec();
    ImageHeader h;
    h.width = header.width;
    h.height = header.height;
    h.channels = header.nchannels;
    h.format = in->format_name();
    // The writer its name would get, as write_image chooses one.
    auto out = OIIO::ImageOutput::create(named_as);
    h.format_named = out && h.format == out->format_name();
    OIIO::geterror();  // a name no writer claims is an answer, not an error
    in->close();
    return h;
}

}  // namespace velto::imageio
