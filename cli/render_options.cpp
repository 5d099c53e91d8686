// The render command's options and help.
#include <CLI/CLI.hpp>

#include <memory>
#include <utility>

#include "catalogue.h"
#include "commands.h"
#include "frames.h"
#include "isolate.h"
#include "param_kinds.h"

namespace velto::cli {

namespace {

const char* const kNameHelp = R"(
NAME is a parameter's name as 'info' lists it (case-insensitive, '_' for a
space, as color_count) or #ID for its id. VALUE by the parameter's kind:
)";

const char* const kValueHelp = R"(The debug group is set the same way: --set "stamp params=on".

Images. An input's reader is chosen by its first bytes, not its name (a
JPEG named x.png reads as JPEG); a file whose first bytes name no format
(Targa, RLA) goes by its extension. PNG goes through libpng with exact
bytes: 8-bit grey, grey+alpha, RGB, RGBA or palette; 16-bit samples are
rounded to 8 bits. Every other format goes through OpenImageIO (TIFF,
OpenEXR, JPEG, DPX, ...). The output's format is chosen by its extension,
or by --format EXT for - and for names without one (a frame number after
the last dot is no extension); an extension or --format no format claims,
or a --format that disagrees with the name's extension, is refused before
anything renders. CMYK and CMYK with alpha (TIFF, JPEG, Photoshop) are
converted to RGB and RGBA; other colour separations are refused. An
OpenEXR whose data window differs from its display window renders the
whole display window, transparent black outside the data window (the data
window's part outside the display window is dropped), and an OpenEXR
output gets both windows back; one whose data window lies wholly outside
its display window is refused. A file that cannot be read is refused with
the reader's reason; one the reader decodes only in part (a truncated
JPEG) or reports damaged (a PNG chunk with a bad checksum) renders with a
warning, or is refused with --strict. The effects see 8-bit straight alpha:
16-bit and float values are rounded to 8 bits, floats clamped to 0..1
first. Files that store associated (premultiplied) alpha, as OpenEXR does,
are un-premultiplied on read and premultiplied again on write; a pixel of
zero alpha reads as black. A format without alpha (JPEG) drops it. Colour
and text chunks (gAMA, cHRM, sRGB, iCCP, pHYs, tEXt) and the like pass from
input to output. An image of more than --max-pixels pixels, or a
PNG whose file is too short to hold the pixels its header declares, is
refused before memory is taken for it. So are TIFF, OpenEXR, DPX, PNM, BMP,
TGA, GIF, PSD, Radiance HDR and SGI files whose headers declare more than
four channels' worth of --max-pixels, tiles larger than the image, or more
pixels than the file can hold at the method's greatest compression
(deflate 1032:1, LZW 4096:1, RLE 128:1). Tiled files are read a row of
tiles at a time.

Every format but PNG is read and written by OpenImageIO in a helper
process of its own (velto-codec), reused from frame to frame, so that a
library that crashes, exits or hangs on a damaged file fails that file
only ("decoding 'x.iff' crashed (signal 11) in the image library"); with
--keep-going a sequence goes on past it. Each helper may take --max-memory
bytes, and each read or write --codec-timeout seconds of processor and of
wall time.

Colour and depth. The effects work on display-referred 8-bit sRGB values.
Scene-linear files (OpenEXR, Radiance HDR, files labelled linear, as a PNG
with gAMA 1.0) are converted to sRGB for the effect; sRGB and unlabelled
files pass as they are, so PNG to PNG is exact. 8- and 16-bit outputs hold
sRGB (a PNG from an OpenEXR gets an sRGB chunk); half and float outputs hold
linear values again where the input was linear, and always in OpenEXR and
HDR, whose files cannot say otherwise (a PNG rendered to OpenEXR is
converted to linear). The output is labelled with what it holds.
--colorspace none passes values untouched; --colorspace NAME says which
space the input is in (linear, sRGB, Rec709, or a space of the OpenColorIO
config $OCIO names). The output keeps the input's depth where its format
holds it (16 bits as the 8-bit result x257, floats as v/255), else the
nearest; --depth 8, 16, half or float chooses, and is refused before
rendering where the format cannot hold it. One warning line says when more
than 8 bits came in or values outside 0..1 were clamped, with the count of
clamped pixels, once per run.

OUTPUT is written only when the render succeeded. An existing file is
replaced atomically through a temporary file beside it, keeping its mode
(and owner where permitted); a read-only one is refused. A symbolic link is
followed and its target replaced the same way. A FIFO, a character device
or - (standard output: PNG, or the --format given) is written straight
through. A directory, a socket or a block device is refused. A file with
other hard links gets a new inode under this name; its other names keep
the old content. A format other than PNG is encoded into memory, under a
name with the format's extension (a link beside the output, or in $TMPDIR
for a FIFO, a device or -); its header is read back (the size and channels
asked), and only then are its bytes copied out, every write checked and
the file synced before it is renamed: a full disk fails with exit status 1
and "No space left on device", leaving the old file as it was, whatever
the codec does with its own errors. Temporaries are named
.velto-HOST-PID.START-RANDOM.EXT (START: when the process started); a run
that was killed outright (SIGKILL) leaves them, and the next run that
writes into the folder removes those of this host whose process is gone
(a later process under the same id is not taken for it), and those of
other hosts untouched for an hour.

Output formats: png and every extension OpenImageIO writes here (the
message for an unknown one lists them). Refused before anything renders
(exit status 2, nothing created): .null, .nul and .term (no file is
written), .zfile (one depth channel), .pgm and .pbm (grey or black and
white only: the writer would store colour under that name), .rla (its
writer changes the last pixel of some rows); and, once the input's size is
known, sizes a codec cannot hold: .ico above 256x256, .jp2 and .j2k below
32x32, .webp above 16383, .iff above 8192, .heic, .heif and .heics longer
than 4216 with a side under 32, .fits one pixel high. JPEG, HEIF, AVIF and
WebP are lossy, GIF has a 256-colour palette, Radiance HDR is within 2 of
255; the others keep the 8-bit values exactly.

INPUT - reads one image from standard input (cat in.png | velto-host
render velto_colorizer - - > out.png); a FIFO or a device is read the same
way, and a terminal is refused. PNG is decoded as it arrives; any other format is first copied into a
private temporary file in $TMPDIR (or /tmp), unlinked as soon as it is made,
and held to 32 bytes a pixel of --max-pixels plus 16 MiB.

PNG output is compressed for speed by default (zlib level 1, the "sub"
filter on every row): files come out about a quarter larger than with
--compression 6 (libpng's usual choice) on camera or rendered frames, and
up to twice as large on flat synthetic pictures, and a 1080p sequence
takes about half the processor time. --compression 9 gives the smallest
files, slowly; 0 stores them.

Sequences. --frames takes a frame list:
)";

const char* const kSequenceHelp = R"(Frames run from -999999999 to 999999999, 10000000 at most in a list; a bad
list is refused naming the item at fault. INPUT and OUTPUT then hold a
frame number: %d, %4d or %04d as printf spells them, # (four digits,
zero-padded) or @ (one digit per @, as @@@ for three). %%, %# and %@ are a
plain %, # and @ in every name: take%#2/in.%04d.png reads
take#2/in.0001.png. A run may render in place (OUTPUT the same files as
INPUT), but a file that would be one frame's output and another's input, or
a frame named twice in --frames and rendered in place, is refused before
anything renders: which content such a frame reads would depend on timing.
Names are compared as the files they open (linked folders and links
followed). While the plug-in renders one frame, the next ones are read and
the previous ones written on worker threads. On a terminal a progress line
shows the frame, percentage, rate and time left, and a summary follows; -q
silences it, -v adds each frame's timings, and --progress FILE (or - for
standard output) writes key=value blocks after every frame, ending with
progress=end. total_frames counts every frame of the run, frames_done the
rendered ones, frames_skipped those --skip-existing left, frames_failed
the failed ones; the last block adds failed_frames=LIST when frames failed,
a --frames value of them for a retry (without --keep-going, the frames
after the first failure are not tried, and are in none of the counts).
--progress-format openjd writes Open Job Description's lines instead, to
--progress's FILE or - or, without it, to standard output: openjd_status:
TEXT at the start and after each frame, openjd_progress: PERCENT (0 to 100,
frames finished, skipped ones included) with each, and at the end either
openjd_fail: TEXT naming the failed frames and the first one's error, or a
last openjd_status. A report that cannot be written (its reader gone, its
disk full) is one warning: the frames go on, and their outcome is the exit
status. A report on standard output with OUTPUT - is refused: the image has
that stream.
--skip-existing leaves an output (a frame's or a single image's) that reads
back whole, in the format its name asks for, with the input's size: PNG is
checked to its last chunk, other formats are read back. Anything else at its
name (empty, cut short, another format or size) is rendered again with a
note saying why, and a directory there is an error. Without --keep-going the
first failing frame ends the run; with it the others are rendered and the
failed frames are listed at the end (exit status 1). A signal that ends the
run (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM and every other one
whose default is to end a process) leaves no temporary file; the status is
128 + its number (130 for SIGINT, 143 for SIGTERM), and SIGQUIT then ends
the process as it does by default, with a core dump where allowed.

--chunk I/N renders the I-th (from 1) of N contiguous parts of the
--frames list in its order, for a job array that knows its task's index and
the number of tasks: of L frames, the first L % N parts hold one frame more
than the others, so 1-10 in 4 parts is 1-3, 4-6, 7-8 and 9-10, and the N
parts are the list exactly. The whole list is checked as without --chunk.
When N is larger than the list's frame count, the parts past it are empty:
such a run says so, renders nothing and exits with status 0. 'velto-host
frames LIST --chunks N' prints the parts.

Manifests. --manifest FILE appends a line to FILE (a regular file, made
with mode 0666 less the umask when there is none; anything else is refused
with exit status 2 before rendering) for each frame as it ends, rendered,
skipped or failed, whether one run, several on one machine or chunks on
several sharing the file write to it: each line is one write under an
exclusive lock of the file, so lines never interleave. A line is a JSON
object: manifest (1), frame (null for a single image), output (the name
as rendered), status (rendered, skipped or failed), reason (failed only),
bytes and sha256 (of the file as written; null for a FIFO, a device or -),
read_ms, render_ms and write_ms (rendered only), time (UTC), host, pid,
fingerprint (the SHA-256 of made_by) and made_by: plugin (the bundle's
name), plugin_version (its version word), velto (this program's version),
settings (every parameter's value as rendered, by name), quality,
downsample, format, depth, colorspace and, for PNG, compression. With
--skip-existing a frame is left only when the manifest's last record for
its output says rendered or skipped, with this run's fingerprint, and the
file still has the recorded size and SHA-256 (every output is checksummed;
a skipped frame gets a record of its own); otherwise it is rendered again
with a note saying why (which settings changed, the file gone or altered,
the frame failed, no record). A line that is not a whole record (a torn
write of a killed run) is reported with its line number and skipped. 'velto-host
manifest check' and 'manifest merge' read manifests.

Commands sent: global setup, parameter setup, (values set), parameter-UI
update, then per frame: frame setup, render, frame set-down; global
set-down last. --downsample only tells the plug-in the ratio; images are
not resized.

Examples:
  velto-host render velto_color_extract in.png out.png --set color=#ff8000 --set mode=ink
  velto-host render velto_diffusion in.exr out.tif --set color_count=4 --set error_across=0.5 --set error_aside=0.5
  velto-host render velto_color_extract shot.####.exr out.####.png --frames 1001-1100
  velto-host render velto_color_extract shot.####.exr out.####.png --frames '1001-1100:2, 1050' --chunk 2/3
  velto-host render velto_color_extract in.exr out.png --depth 16 --set color=#ff8000

A message the plug-in asks to show with a command that succeeds is printed
on stderr, and the run goes on. What the plug-in writes on standard output
goes to standard error, so an image written to - is never mixed with its
text. A plug-in that ends the process (exit, quick_exit, _exit) ends the run
with exit status 1 and "the plug-in ended the process during frame N"; the
frames rendered before it are written (after _exit, those not yet written
are lost) and no temporary file is left. To see an _exit, velto-host waits
in a parent process while the render runs in a child; signals sent to
velto-host reach the render, and a crash ends velto-host by the same signal.

Exit status: 0 success; 2 bad command line, NAME or VALUE; 1 a file cannot
be read or written, the plug-in returns an error (its message and the error
number are shown), a frame failed, or the plug-in misbehaves (leaks a handle
or a suite, writes past a buffer, ends the process).)";

}  // namespace

Command render_command(CLI::App& app)
{
    auto args = std::make_shared<RenderArgs>();
    RenderArgs& r = *args;
    CLI::App* render = app.add_subcommand("render", "Render an image (or a sequence) through a bundle");
    render->add_option("PLUGIN", r.plugin, "Bundle path or name")->required();
    render->add_option("INPUT", r.input, "Input image (or pattern with --frames)")->required();
    render->add_option("OUTPUT", r.output, "Output image (or pattern with --frames)")->required();
    render->add_option("--set", r.sets, "Set a parameter: NAME=VALUE (repeatable)")->allow_extra_args(false);
    render->add_option("--threads", r.threads, "Threads for the per-pixel pass; 0: all cores, 1: sequential")
        ->check(CLI::Range(0, 1024));
    render->add_option("--frames", r.frames, "Frames of a sequence: 5, 1-10, 1-10x2, 1-10:2, '3, 5-10' (see below)")
        ->each([&r](const std::string&) { r.frames_given = true; });
    render->add_option("--chunk", r.chunk,
                       "Render only the I-th of N near-equal contiguous parts of --frames (from 1),\n"
                       "as a job array's task index and count; see 'velto-host frames --help'")
        ->type_name("I/N")
        ->each([&r](const std::string&) { r.chunk_given = true; });
    render->add_option("--quality", r.quality, "Render quality: high or low")
        ->check(CLI::IsMember({"high", "low"}, CLI::ignore_case))
        ->transform([](std::string s) { return host::ascii_lower(std::move(s)); });
    render->add_option("--downsample", r.downsample, "Downsample ratio X/Y told to the plug-in, as 1/2");
    render->add_flag("--skip-existing", r.skip_existing,
                     "Leave outputs that read back whole with the input's size; with --manifest, those\n"
                     "its last record says were rendered with these settings and still hold its checksum");
    render->add_flag("--keep-going", r.keep_going, "Render past a failing frame; list the failed ones at the end");
    render->add_option("--compression", r.compression, "PNG zlib level 0-9 (default: 1, fast, files larger)")
        ->check(CLI::Range(0, 9));
    CLI::Option* quiet = render->add_flag("-q,--quiet", r.quiet, "No progress line or summary");
    render->add_flag("-v,--verbose", r.verbose, "Each frame's read, render and write times")->excludes(quiet);
    render->add_option("--progress", r.progress_file, "Write key=value progress blocks to FILE, or - for stdout");
    render->add_option("--progress-format", r.progress_format,
                       "keyvalue (default: the blocks above) or openjd: Open Job Description's\n"
                       "openjd_progress, openjd_status and openjd_fail lines, on stdout without --progress")
        ->check(CLI::IsMember({"keyvalue", "openjd"}, CLI::ignore_case))
        ->transform([](std::string s) { return host::ascii_lower(std::move(s)); });
    render
        ->add_option("--manifest", r.manifest,
                     "Append one JSON line per frame to FILE: what became of it, its size and SHA-256,\n"
                     "its times and what made it (see Manifests below)")
        ->type_name("FILE");
    render->add_option("--max-pixels", r.max_pixels,
                       "Refuse input images of more than N pixels (width x height) before reading them;\n"
                       "default and most: 1073676289 (32767 x 32767)")
        ->type_name("N")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{32767ull * 32767ull}));
    render->add_option("--max-memory", r.max_memory,
                       "Memory each image-library process may take, in bytes (or 512MB, 4GB);\n"
                       "default: 4 bytes for each pixel --max-pixels allows, plus 256 MB")
        ->type_name("BYTES")
        ->transform(CLI::AsSizeValue(false))
        ->check(CLI::Range(imageio::CodecLimits::kLeastMemory, imageio::CodecLimits::kMostMemory));
    render->add_option("--codec-timeout", r.codec_timeout,
                       "Seconds a read or write of a format but PNG may take (default: 120)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1u, imageio::CodecLimits::kMostSeconds));
    render->add_flag("--strict", r.strict,
                     "Refuse an input the reader decodes only in part or reports damaged (by default a warning)");
    render->add_option("--format", r.format,
                       "Output format, as an extension (png, jpg, exr, ...), of - and of names without one")
        ->type_name("EXT");
    render->add_option("--colorspace", r.colorspace,
                       "What the input's colours are: auto (from the file: OpenEXR, HDR and files\n"
                       "labelled linear are converted to sRGB and back), none (values untouched),\n"
                       "or a colour space's name (OpenImageIO's linear, sRGB, Rec709, or $OCIO's)")
        ->type_name("auto|none|NAME");
    render->add_option("--depth", r.depth,
                       "Output depth: 8, 16, half or float (default: the input's, or the nearest\n"
                       "the output's format holds)")
        ->type_name("8|16|half|float")
        ->check(CLI::IsMember({"8", "16", "half", "float"}, CLI::ignore_case))
        ->transform([](std::string s) { return host::ascii_lower(std::move(s)); });
    render->footer(kNameHelp + host::kind_syntax_help(2, 23) + kValueHelp + kFrameListTable + kSequenceHelp);
    return {render, [args] { return run_render(*args, resolve_plugin); }};
}

}  // namespace velto::cli
