// Image codecs of the portable build: libjpeg-turbo, libpng and giflib, and
// our own BMP reader and writer.
//
// libjpeg reports fatal errors through a callback that must not return; we
// leave through longjmp back into the one function that called the library,
// which releases the library's state and reports the failure. That function
// holds only plain C data, so nothing with a destructor is skipped.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "vtnErrors.h"
#include "vtnImageCodec.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

// Every failure in this file leaves as an ETagError, with the message converted to UTF-16.
[[noreturn]] void Fail(const std::string& message) { throw ETagError(U16(message)); }

// Checks a decoded size before anything is allocated for it.
void CheckDecodedSize(const char* what, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) Fail(std::string(what) + ": the image has no pixels");
  // The product is taken in 64 bits, so two sides that each pass kMaxDecodedSide cannot wrap the
  // pixel count.
  if (width > kMaxDecodedSide || height > kMaxDecodedSide || width * height > kMaxDecodedPixels)
    Fail(std::string(what) + ": the image is too large (" + std::to_string(width) + " x " +
         std::to_string(height) + " pixels)");
}

void CheckImage(const TRgbImage& image) {
  if (image.Width == 0 || image.Height == 0) Fail("Image encoder: the image has no pixels");
  // Encoders index rows as y * Width * 3 and check nothing further. A 5 x 3 image must therefore
  // carry exactly 45 bytes.
  if (image.Pixels.size() != std::size_t(image.Width) * image.Height * 3)
    Fail("Image encoder: the pixel buffer does not match the image size");
}

// Straight alpha composed onto white.
inline std::uint8_t OnWhite(unsigned value, unsigned alpha) {
  // Rounds value times alpha, plus white times the remaining coverage, to the nearest integer.
  // Value 0 at alpha 128 gives (0 + 255*127 + 127) / 255 = 127. Alpha 255 keeps the value and
  // alpha 0 gives 255.
  return static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// ---------------------------------------------------------------- JPEG

struct TJpegError {
  // Must stay the first member: cinfo->err points at it, and the callbacks cast that pointer back
  // to the whole TJpegError.
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// libjpeg calls this on a fatal error. It formats the library's message into the struct, then
// jumps to the setjmp in RunJpegDecode or RunJpegEncode, which destroys the library object.
extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  TJpegError* err = reinterpret_cast<TJpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

// Warnings (such as a file that ends early) are not printed; the decoder
// carries on with what it has, as image viewers do.
extern "C" void JpegOutputMessage(j_common_ptr) {}

// A progressive file may hold any number of scans; a hostile one uses that
// to keep the decoder busy. Real files have a dozen or so.
constexpr int kMaxJpegScans = 1000;

// libjpeg's progress hook. Once a decoder has reached scan kMaxJpegScans + 1, it writes its own
// message and leaves through the same jump as a fatal error. Compressors are not checked.
extern "C" void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxJpegScans) {
      TJpegError* err = reinterpret_cast<TJpegError*>(cinfo->err);
      std::snprintf(err->Message, sizeof err->Message, "too many scans in a progressive image");
      std::longjmp(err->Jump, 1);
    }
  }
}

// The outcome of a call into libjpeg: ok, or the library's message.
struct TJpegOutcome {
  // Set only at the end of a run that completed. Every early return leaves it false; after a
  // refused size, Message also stays empty.
  bool Ok = false;
  char Message[JMSG_LENGTH_MAX] = {};
};

// Decoder side. Output is either RGB (3 bytes) or CMYK (4 bytes) a pixel.
struct TJpegDecodeTarget {
  // Image receives the pixels, and CmykRow is scratch space for one CMYK row. Width and Height
  // hold the file's full size, and SizeRefused records that they broke the limits.
  TRgbImage* Image;
  std::vector<std::uint8_t>* CmykRow;
  bool SizeRefused;
  std::uint32_t Width, Height;
  std::uint32_t BoxEdge = 0;  // 0: full size; else the smallest scale that still covers the fitted box
};

// The smallest scale n/8 (libjpeg-turbo decodes at 1/8 to 8/8 in steps of
// 1/8, inside the inverse DCT) at which the output still covers the image
// fitted into edge x edge: the longer side at least edge, the shorter at
// least its exact share rounded up.
void ChooseJpegScale(jpeg_decompress_struct& cinfo, std::uint32_t edge) {
  const std::uint64_t w = cinfo.image_width, h = cinfo.image_height;
  const std::uint64_t longer = std::max(w, h);
  // A zero edge, or an image already inside the box, keeps the scale jpeg_read_header chose.
  if (edge == 0 || longer <= edge) return;
  // Worked example: 4000 x 3000 with edge 1000 needs 1000 x 750. At 1/8 the output is 500 x 375,
  // which is too small. At 2/8 it is 1000 x 750, so 2/8 is kept.
  const std::uint64_t needW = w >= h ? edge : (edge * w + longer - 1) / longer;
  const std::uint64_t needH = h > w ? edge : (edge * h + longer - 1) / longer;
  for (unsigned num = 1; num < 8; ++num) {
    cinfo.scale_num = num;
    cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width >= needW && cinfo.output_height >= needH) return;
  }
  cinfo.scale_num = cinfo.scale_denom = 1;
}

void ConvertCmykRow(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    // After the optional flip, 255 means no ink. Each channel is its ink-free share times K's,
    // rounded, so c = 255 and k = 255 give white, and k = 0 gives black whatever the colour.
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    // Adobe's files store the inks inverted: 255 means no ink.
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgb[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
  }
}

// Runs the whole libjpeg decode inside one setjmp frame and returns problems in the outcome. A
// refused size goes back through target->SizeRefused, and any C++ exception is caught before it
// can leave.
TJpegOutcome RunJpegDecode(const std::uint8_t* data, std::size_t size, TJpegDecodeTarget* target) {
  TJpegOutcome outcome;
  jpeg_decompress_struct cinfo;
  TJpegError err;
  jpeg_progress_mgr progress;
  // Zeroed so that the error path always destroys a struct in a known state.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.Manager);
  err.Manager.error_exit = JpegErrorExit;
  err.Manager.output_message = JpegOutputMessage;
  err.Message[0] = 0;
  // A nonzero return means JpegErrorExit or JpegProgress jumped back here. The message is copied
  // out after the library object is destroyed.
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::memcpy(outcome.Message, err.Message, sizeof outcome.Message);
    return outcome;
  }
  jpeg_create_decompress(&cinfo);
  // Caps the library's working memory at 512 MiB.
  cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
  progress.progress_monitor = JpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);

  // YCCK files are also asked for CMYK output; every other colour space is asked for RGB.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The full size is stored before the checks, so the caller can report it even when it is
  // refused.
  target->Width = cinfo.image_width;
  target->Height = cinfo.image_height;
  // The same limits as CheckDecodedSize. Here they are only recorded; the caller raises the
  // exception outside this jump frame.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxDecodedSide ||
      cinfo.image_height > kMaxDecodedSide ||
      std::uint64_t(cinfo.image_width) * cinfo.image_height > kMaxDecodedPixels) {
    target->SizeRefused = true;
    jpeg_destroy_decompress(&cinfo);
    return outcome;
  }
  ChooseJpegScale(cinfo, target->BoxEdge);
  jpeg_start_decompress(&cinfo);
  // CMYK output must be 4 bytes a pixel and RGB output 3. Anything else is rejected before any
  // buffer is sized from it.
  if (cinfo.output_components != (cmyk ? 4 : 3)) {
    std::snprintf(outcome.Message, sizeof outcome.Message, "unexpected number of colour components");
    jpeg_destroy_decompress(&cinfo);
    return outcome;
  }

  TRgbImage* image = target->Image;
  // The resizes may throw bad_alloc. It is caught here, so cinfo is still destroyed and no
  // exception passes through this frame.
  try {
    image->Width = cinfo.output_width;
    image->Height = cinfo.output_height;
    image->Pixels.resize(std::size_t(cinfo.output_width) * cinfo.output_height * 3);
    if (cmyk) target->CmykRow->resize(std::size_t(cinfo.output_width) * 4);
  } catch (const std::bad_alloc&) {
    std::snprintf(outcome.Message, sizeof outcome.Message, "out of memory");
    jpeg_destroy_decompress(&cinfo);
    return outcome;
  }
  // Files with the Adobe marker store inverted inks, so ConvertCmykRow skips its flip for them.
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* dest = image->Pixels.data() + std::size_t(cinfo.output_scanline) * cinfo.output_width * 3;
    // RGB rows decode straight into the image. CMYK rows go to scratch first and are converted
    // into dest.
    JSAMPROW row = cmyk ? target->CmykRow->data() : dest;
    // A row the library does not deliver ends the loop. Rows not yet written keep the zeros from
    // resize.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (cmyk) ConvertCmykRow(target->CmykRow->data(), dest, cinfo.output_width, inverted);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  outcome.Ok = true;
  return outcome;
}

TRgbImage DecodeJpeg(const std::uint8_t* data, std::size_t size, std::uint32_t boxEdge = 0,
                     std::uint32_t* fullWidth = nullptr, std::uint32_t* fullHeight = nullptr) {
  // Anything under 4 bytes is refused before the library sees it.
  if (size < 4) Fail("JPEG decoder: the data is too short");
  TRgbImage image;
  std::vector<std::uint8_t> cmykRow;
  TJpegDecodeTarget target{&image, &cmykRow, false, 0, 0, boxEdge};
  TJpegOutcome outcome = RunJpegDecode(data, size, &target);
  // For a refused size this throws with the dimensions, before the generic message below is built.
  if (target.SizeRefused) CheckDecodedSize("JPEG decoder", target.Width, target.Height);
  if (!outcome.Ok) Fail(std::string("JPEG decoder: ") + outcome.Message);
  // The full size is reported only after a successful decode.
  if (fullWidth) *fullWidth = target.Width;
  if (fullHeight) *fullHeight = target.Height;
  return image;
}

struct TJpegEncodeTarget {
  // Set by jpeg_mem_dest to a malloc'd buffer and its length; EncodeJpeg frees it.
  unsigned char* Buffer;
  unsigned long Size;
};

// Expects an image that has passed CheckImage, as EncodeImage ensures. It encodes baseline RGB and
// reports failure in the outcome.
TJpegOutcome RunJpegEncode(const TRgbImage* image, int quality, TJpegEncodeTarget* target) {
  TJpegOutcome outcome;
  jpeg_compress_struct cinfo;
  TJpegError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.Manager);
  err.Manager.error_exit = JpegErrorExit;
  err.Manager.output_message = JpegOutputMessage;
  err.Message[0] = 0;
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    std::memcpy(outcome.Message, err.Message, sizeof outcome.Message);
    return outcome;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &target->Buffer, &target->Size);
  cinfo.image_width = image->Width;
  cinfo.image_height = image->Height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // baseline sequential
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows; the rows are only read.
    JSAMPROW row = const_cast<JSAMPROW>(image->Pixels.data() + std::size_t(cinfo.next_scanline) * image->Width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  outcome.Ok = true;
  return outcome;
}

std::vector<std::uint8_t> EncodeJpeg(const TRgbImage& image, int quality) {
  // Quality is clamped to 1..100, so 0 becomes 1 and 150 becomes 100.
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  TJpegEncodeTarget target{nullptr, 0};
  TJpegOutcome outcome = RunJpegEncode(&image, quality, &target);
  // The memory destination allocates with malloc, also on failure.
  struct TFree {
    // The destructor frees the buffer on every exit, including a Fail. The result vector is copied
    // out before that happens.
    unsigned char* p;
    ~TFree() { std::free(p); }
  } release{target.Buffer};
  if (!outcome.Ok) Fail(std::string("JPEG encoder: ") + outcome.Message);
  return std::vector<std::uint8_t>(target.Buffer, target.Buffer + target.Size);
}

// ---------------------------------------------------------------- PNG

// Reading goes through libpng's full interface: its simplified one takes
// 16-bit files without colour information for linear light and would
// brighten them, where every other decoder passes the values through.
struct TPngRead {
  // Data, Size and Position form the input cursor that PngReadData advances. Message receives the
  // text of PngError or of the out-of-memory paths.
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Position;
  TRgbImage* Image;
  std::vector<std::uint8_t>* Rgba;
  bool SizeRefused;
  std::uint32_t Width, Height;
  char Message[200];
};

// Records libpng's message, then jumps back to the setjmp in RunPngDecode.
extern "C" void PngError(png_structp png, png_const_charp message) {
  TPngRead* r = static_cast<TPngRead*>(png_get_error_ptr(png));
  std::snprintf(r->Message, sizeof r->Message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

extern "C" void PngReadData(png_structp png, png_bytep out, png_size_t length) {
  TPngRead* r = static_cast<TPngRead*>(png_get_io_ptr(png));
  // Position never exceeds Size, so the difference cannot wrap. Short input raises png_error,
  // which lands in PngError.
  if (length > r->Size - r->Position) png_error(png, "the data ends early");
  std::memcpy(out, r->Data + r->Position, length);
  r->Position += length;
}

// Straight-alpha RGBA rows into the RGB image, on white.
void ComposeRows(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4, rgb += 3) {
    rgb[0] = OnWhite(rgba[0], rgba[3]);
    rgb[1] = OnWhite(rgba[1], rgba[3]);
    rgb[2] = OnWhite(rgba[2], rgba[3]);
  }
}

bool RunPngDecode(TPngRead* r) {
  // r is the error pointer, so PngError can reach r->Message.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, PngError, PngWarning);
  if (!png) {
    std::snprintf(r->Message, sizeof r->Message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(r->Message, sizeof r->Message, "out of memory");
    return false;
  }
  // From here on, every png_error jumps back to this point and the read struct is destroyed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, r, PngReadData);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  r->Width = width;
  r->Height = height;
  // The same limits as CheckDecodedSize; the refusal is only recorded, and DecodePng raises the
  // exception.
  if (width == 0 || height == 0 || width > kMaxDecodedSide || height > kMaxDecodedSide ||
      std::uint64_t(width) * height > kMaxDecodedPixels) {
    r->SizeRefused = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }

  // Everything becomes 8-bit RGBA.
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // A filler byte of 0xFF is added when there is no alpha channel and no tRNS chunk, for example
  // plain RGB, gray, or a palette without transparency. Every pixel thus becomes four bytes.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Returns the number of passes to read: 7 for Adam7 files, 1 otherwise.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Checks that the transforms really produced 8-bit RGBA before rows are read into a width * 4
  // buffer.
  if (png_get_rowbytes(png, info) != std::size_t(width) * 4) png_error(png, "unexpected pixel layout");

  TRgbImage* image = r->Image;
  // Interlaced files fill the rows in several passes and need the whole
  // picture at hand; the others go row by row.
  const std::size_t bufferRows = passes > 1 ? height : 1;
  try {
    image->Width = width;
    image->Height = height;
    image->Pixels.resize(std::size_t(width) * height * 3);
    r->Rgba->resize(std::size_t(width) * 4 * bufferRows);
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::snprintf(r->Message, sizeof r->Message, "out of memory");
    return false;
  }
  const std::size_t rgbaStride = std::size_t(width) * 4;
  if (passes > 1) {
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, r->Rgba->data() + y * rgbaStride, nullptr);
    ComposeRows(r->Rgba->data(), image->Pixels.data(), std::size_t(width) * height);
  } else {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, r->Rgba->data(), nullptr);
      ComposeRows(r->Rgba->data(), image->Pixels.data() + std::size_t(y) * width * 3, width);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Decodes into a local image. The size message, when it applies, takes priority over libpng's
// message.
TRgbImage DecodePng(const std::uint8_t* data, std::size_t size) {
  TRgbImage image;
  std::vector<std::uint8_t> rgba;
  TPngRead read{data, size, 0, &image, &rgba, false, 0, 0, {}};
  if (!RunPngDecode(&read)) {
    if (read.SizeRefused) CheckDecodedSize("PNG decoder", read.Width, read.Height);
    Fail(std::string("PNG decoder: ") + read.Message);
  }
  return image;
}

// Writing uses the simplified interface: 8-bit RGB, nothing to interpret.
struct TPngImage {
  png_image Image;
  // The simplified interface needs a zeroed png_image with its version set. The destructor
  // releases library state on every exit, including a Fail.
  TPngImage() {
    std::memset(&Image, 0, sizeof Image);
    Image.version = PNG_IMAGE_VERSION;
  }
  ~TPngImage() { png_image_free(&Image); }
};

std::vector<std::uint8_t> EncodePng(const TRgbImage& image) {
  TPngImage png;
  png.Image.width = image.Width;
  png.Image.height = image.Height;
  png.Image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // Two calls: the first computes the needed size, the second writes the file. A row stride of 0
  // means tightly packed rows, and the vector is then trimmed to the bytes actually written.
  if (!png_image_write_get_memory_size(png.Image, size, 0, image.Pixels.data(), 0, nullptr))
    Fail(std::string("PNG encoder: ") + png.Image.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png.Image, out.data(), &size, 0, image.Pixels.data(), 0, nullptr))
    Fail(std::string("PNG encoder: ") + png.Image.message);
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------- GIF

struct TGifSource {
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Position;
};

// Copies at most what remains of the buffer, and returns 0 once the end is reached.
extern "C" int GifReadMemory(GifFileType* gif, GifByteType* buffer, int length) {
  TGifSource* src = static_cast<TGifSource*>(gif->UserData);
  if (length <= 0) return 0;
  std::size_t n = std::min<std::size_t>(std::size_t(length), src->Size - src->Position);
  std::memcpy(buffer, src->Data + src->Position, n);
  src->Position += n;
  return static_cast<int>(n);
}

std::string GifMessage(int code) {
  const char* text = GifErrorString(code);
  // Falls back to the numeric code when GifErrorString has no text for it.
  return text ? text : "error " + std::to_string(code);
}

// Closes the decoder on every exit, including a Fail.
struct TGifReader {
  GifFileType* Gif = nullptr;
  ~TGifReader() {
    if (Gif) DGifCloseFile(Gif, nullptr);
  }
};

[[noreturn]] void FailGif(const GifFileType* gif) { Fail("GIF decoder: " + GifMessage(gif->Error)); }

// The first image of the file, in its own size, with transparent pixels on white.
TRgbImage DecodeGif(const std::uint8_t* data, std::size_t size) {
  TGifSource source{data, size, 0};
  TGifReader reader;
  int error = 0;
  reader.Gif = DGifOpen(&source, GifReadMemory, &error);
  if (!reader.Gif) Fail("GIF decoder: " + GifMessage(error));
  GifFileType* gif = reader.Gif;

  // The transparent index comes from the last graphics control block before the first image.
  // NO_TRANSPARENT_COLOR matches no byte index.
  int transparent = NO_TRANSPARENT_COLOR;
  // Walks the records until the first image descriptor. Extensions are read and skipped; reaching
  // the terminator first is an error.
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) FailGif(gif);
    if (record == TERMINATE_RECORD_TYPE) Fail("GIF decoder: the file holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) FailGif(gif);
      // ext[0] is the block's length, and a graphics control block needs 4 bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks are drained so the next record type is read from the right place.
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) FailGif(gif);
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }

  if (DGifGetImageDesc(gif) == GIF_ERROR) FailGif(gif);
  const GifImageDesc& desc = gif->Image;
  // Checked before the casts to unsigned types in the calls below.
  if (desc.Width <= 0 || desc.Height <= 0) Fail("GIF decoder: the image has no pixels");
  CheckDecodedSize("GIF decoder", std::uint64_t(desc.Width), std::uint64_t(desc.Height));
  // An image's own colour table takes precedence over the global one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors) Fail("GIF decoder: the image has no colour table");

  const std::uint32_t width = static_cast<std::uint32_t>(desc.Width);
  const std::uint32_t height = static_cast<std::uint32_t>(desc.Height);
  std::vector<GifByteType> indices(std::size_t(width) * height);
  if (desc.Interlace) {
    // Interlaced rows come in four passes: rows 0, 8, 16 and so on; then 4, 12 and on; then 2, 6
    // and on; then every odd row.
    static const std::uint32_t kStart[4] = {0, 4, 2, 1};
    static const std::uint32_t kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass])
        if (DGifGetLine(gif, &indices[std::size_t(y) * width], static_cast<int>(width)) == GIF_ERROR)
          FailGif(gif);
  } else {
    for (std::uint32_t y = 0; y < height; ++y)
      if (DGifGetLine(gif, &indices[std::size_t(y) * width], static_cast<int>(width)) == GIF_ERROR)
        FailGif(gif);
  }

  TRgbImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(indices.size() * 3);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const int index = indices[i];
    std::uint8_t* d = &image.Pixels[i * 3];
    // Transparent pixels become white. Indices outside the colour table become black.
    if (index == transparent) {
      d[0] = d[1] = d[2] = 255;
    } else if (index < map->ColorCount) {
      d[0] = map->Colors[index].Red;
      d[1] = map->Colors[index].Green;
      d[2] = map->Colors[index].Blue;
    } else {
      d[0] = d[1] = d[2] = 0;
    }
  }
  return image;
}

extern "C" int GifWriteMemory(GifFileType* gif, const GifByteType* buffer, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  // Appends everything it is given and reports the full length as written.
  if (length > 0) out->insert(out->end(), buffer, buffer + length);
  return length;
}

std::vector<std::uint8_t> EncodeGif(const TRgbImage& image) {
  // GIF stores width and height in 16 bits.
  if (image.Width > 65535 || image.Height > 65535) Fail("GIF encoder: the image is too large");
  const std::size_t count = std::size_t(image.Width) * image.Height;
  // GifQuantizeBuffer takes one plane per channel and writes one palette index per pixel.
  std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
  for (std::size_t i = 0; i < count; ++i) {
    red[i] = image.Pixels[i * 3];
    green[i] = image.Pixels[i * 3 + 1];
    blue[i] = image.Pixels[i * 3 + 2];
  }
  GifColorType colors[256];
  std::memset(colors, 0, sizeof colors);
  // Passes in the maximum of 256 colours. Entries the quantizer does not use stay black from the
  // memset.
  int colorCount = 256;
  if (GifQuantizeBuffer(image.Width, image.Height, &colorCount, red.data(), green.data(), blue.data(),
                        indices.data(), colors) == GIF_ERROR)
    Fail("GIF encoder: the colours could not be reduced to a palette");

  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWriteMemory, &error);
  if (!gif) Fail("GIF encoder: " + GifMessage(error));
  ColorMapObject* map = GifMakeMapObject(256, colors);
  // Global screen of 8-bit colour resolution with background index 0, carrying the 256-entry
  // table.
  bool ok = map && EGifPutScreenDesc(gif, static_cast<int>(image.Width), static_cast<int>(image.Height), 8, 0,
                                     map) != GIF_ERROR;
  GifFreeMapObject(map);
  // A single image covering the whole screen, not interlaced, with no local table.
  ok = ok && EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.Width), static_cast<int>(image.Height), false,
                              nullptr) != GIF_ERROR;
  for (std::uint32_t y = 0; ok && y < image.Height; ++y)
    ok = EGifPutLine(gif, &indices[std::size_t(y) * image.Width], static_cast<int>(image.Width)) != GIF_ERROR;
  // Keeps the code of the first failure.
  if (!ok) error = gif->Error;
  int closeError = 0;
  // The file is closed on every path, so the writer is always released. A close error is reported
  // only when nothing failed before it.
  if (EGifCloseFile(gif, &closeError) == GIF_ERROR && ok) {
    ok = false;
    error = closeError;
  }
  if (!ok) Fail("GIF encoder: " + GifMessage(error));
  return out;
}

// ---------------------------------------------------------------- BMP

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Reads 32 bits little-endian.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void PutLe16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

// One channel described by a bit mask, scaled to 0..255.
struct TMaskChannel {
  std::uint32_t Mask = 0;
  unsigned Shift = 0;
  std::uint32_t Max = 0;

  // Shift counts the mask's trailing zero bits, and Max is the mask moved down to bit 0. Mask
  // 0x7C00 gives Shift 10 and Max 31. A zero mask leaves Max 0, and Get then returns 0.
  explicit TMaskChannel(std::uint32_t mask) : Mask(mask) {
    if (!mask) return;
    while (!((mask >> Shift) & 1)) ++Shift;
    Max = mask >> Shift;
  }
  std::uint8_t Get(std::uint32_t pixel) const {
    if (!Max) return 0;
    // Scales the field to 0..255 with rounding. Field 31 of 31 gives (7905 + 15) / 31 = 255, and
    // field 16 gives (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((std::uint64_t((pixel & Mask) >> Shift) * 255 + Max / 2) / Max);
  }
};

// Run-length coded pixels (bottom-up). Pixels the codes skip stay
// transparent, which is white here.
TRgbImage DecodeBmpRunLength(const std::uint8_t* codes, std::size_t size, std::uint32_t width, std::uint32_t height,
                             bool fourBits, const std::uint8_t (&palette)[256][3]) {
  TRgbImage image;
  image.Width = width;
  image.Height = height;
  // Every pixel starts white, so pixels the codes never reach stay white.
  image.Pixels.assign(std::size_t(width) * height * 3, 255);
  std::uint64_t x = 0, y = 0;  // y counts from the bottom row
  // Writes only inside the image, turning the bottom-up y into a top-down row. x advances even
  // when the pixel is clipped.
  auto put = [&](unsigned index) {
    if (x < width && y < height) {
      std::uint8_t* d = &image.Pixels[(std::size_t(height - 1 - y) * width + std::size_t(x)) * 3];
      std::memcpy(d, palette[index], 3);
    }
    ++x;
  };
  std::size_t p = 0;
  // Every step consumes at least two bytes.
  while (p + 2 <= size && y < height) {
    // A nonzero count repeats value. A zero count introduces an escape: 0 ends the line, 1 ends
    // the bitmap, 2 moves by a delta, and 3 or more starts an absolute run of that many pixels.
    const unsigned count = codes[p], value = codes[p + 1];
    p += 2;
    if (count > 0) {
      // In 4-bit files the run alternates the high and low nibble. Count 3 with value 0x12 gives
      // 1, 2, 1.
      for (unsigned k = 0; k < count; ++k) put(fourBits ? (k % 2 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      return image;
    } else if (value == 2) {
      // A delta needs two more bytes; without them decoding stops with what it has.
      if (p + 2 > size) break;
      x += codes[p];
      y += codes[p + 1];
      p += 2;
    } else {
      // An absolute run of 5 pixels takes 5 bytes in 8-bit files and 3 bytes in 4-bit ones, before
      // the padding below.
      const std::size_t bytes = fourBits ? (value + 1) / 2 : value;
      if (bytes > size - p) Fail("BMP decoder: the pixel data is truncated");
      for (unsigned k = 0; k < value; ++k)
        put(fourBits ? (k % 2 ? codes[p + k / 2] & 15 : codes[p + k / 2] >> 4) : codes[p + k]);
      p += bytes + (bytes & 1);  // runs end on a 16-bit boundary
    }
  }
  return image;  // without an end code: what was there
}

// Values of the BMP compression field.
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

TRgbImage DecodeBmp(const std::uint8_t* data, std::size_t size) {
  // 18 bytes cover the 14-byte file header plus the 4-byte size field of the information header.
  if (size < 18 || data[0] != 'B' || data[1] != 'M') Fail("BMP decoder: not a bitmap file");
  const std::uint32_t pixelOffset = Le32(data + 10);
  const std::uint32_t headerSize = Le32(data + 14);
  const std::size_t headerEnd = 14 + std::size_t(headerSize);
  if (headerSize < 12 || headerEnd > size) Fail("BMP decoder: the information header is truncated");
  const std::uint8_t* h = data + 14;

  std::int64_t width, height;
  unsigned bits;
  std::uint32_t compression = kBiRgb, colorsUsed = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  // The 12-byte core header holds unsigned 16-bit sizes, has no compression field, and uses 3-byte
  // palette entries.
  bool core = headerSize < 40;
  if (core) {
    if (headerSize != 12) Fail("BMP decoder: unknown information header");
    width = Le16(h + 4);
    height = Le16(h + 6);
    bits = Le16(h + 10);
  } else {
    // Sizes are signed here; a negative height marks rows stored top-down.
    width = static_cast<std::int32_t>(Le32(h + 4));
    height = static_cast<std::int32_t>(Le32(h + 8));
    bits = Le16(h + 14);
    compression = Le32(h + 16);
    colorsUsed = Le32(h + 32);
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height == 0) Fail("BMP decoder: the image has no pixels");
  CheckDecodedSize("BMP decoder", std::uint64_t(width), std::uint64_t(height));

  std::size_t paletteStart = headerEnd;
  if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
    if (bits != 16 && bits != 32) Fail("BMP decoder: bit fields need 16 or 32 bits a pixel");
    const unsigned maskCount = compression == kBiAlphaBitfields ? 4 : 3;
    // Headers of at least 52 bytes (56 when alpha is included) hold the masks themselves. Shorter
    // ones are followed by them.
    if (headerSize >= 40 + 4 * maskCount) {
      for (unsigned i = 0; i < maskCount; ++i) masks[i] = Le32(h + 40 + 4 * i);
    } else {
      // A plain information header is followed by the masks.
      if (headerEnd + 4 * maskCount > size) Fail("BMP decoder: the colour masks are truncated");
      for (unsigned i = 0; i < maskCount; ++i) masks[i] = Le32(data + headerEnd + 4 * i);
      paletteStart += 4 * maskCount;
    }
    // The version 4 and 5 headers always carry an alpha mask.
    if (compression == kBiBitfields && headerSize >= 56) masks[3] = Le32(h + 52);
  } else if (compression == kBiRle8 || compression == kBiRle4) {
    if (bits != (compression == kBiRle8 ? 8u : 4u)) Fail("BMP decoder: run-length coding does not fit the bit count");
    // Run-length data is decoded bottom-up only.
    if (topDown) Fail("BMP decoder: a run-length coded bitmap cannot be stored top-down");
  } else if (compression != kBiRgb) {
    Fail("BMP decoder: unsupported compression " + std::to_string(compression));
  } else if (bits == 16) {
    // Uncompressed 16-bit pixels are 5-5-5 RGB, and 32-bit ones are 8-8-8 with no alpha mask.
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  } else if (bits == 32) {
    masks[0] = 0xFF0000;
    masks[1] = 0x00FF00;
    masks[2] = 0x0000FF;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    Fail("BMP decoder: unsupported bit count " + std::to_string(bits));

  // Palette of the indexed formats; missing entries read as black.
  std::uint8_t palette[256][3] = {};
  if (bits <= 8) {
    const std::size_t entrySize = core ? 3 : 4;
    // colorsUsed of zero means 1 << bits entries, capped at 256.
    std::size_t entries = colorsUsed ? colorsUsed : (std::size_t(1) << bits);
    if (entries > 256) entries = 256;
    // Some writers announce more entries than they leave room for before
    // the pixels; the pixel offset has the last word.
    if (pixelOffset >= paletteStart && (pixelOffset - paletteStart) / entrySize < entries)
      entries = (pixelOffset - paletteStart) / entrySize;
    if (paletteStart + entries * entrySize > size) Fail("BMP decoder: the colour table is truncated");
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = data + paletteStart + i * entrySize;
      palette[i][0] = e[2];
      palette[i][1] = e[1];
      palette[i][2] = e[0];
    }
  }

  if (compression == kBiRle8 || compression == kBiRle4) {
    if (pixelOffset < 14 || pixelOffset > size) Fail("BMP decoder: the pixel data is truncated");
    return DecodeBmpRunLength(data + pixelOffset, size - pixelOffset, std::uint32_t(width), std::uint32_t(height),
                              compression == kBiRle4, palette);
  }

  // Width 5 at 24 bits: each row holds 15 bytes of pixels and is padded to a 16-byte stride. Three
  // rows then need 16 * 2 + 15 = 47 bytes.
  const std::uint64_t rowBytes = (std::uint64_t(width) * bits + 7) / 8;
  const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
  // The padding of the last row may be missing.
  const std::uint64_t needed = stride * std::uint64_t(height - 1) + rowBytes;
  if (pixelOffset < 14 || pixelOffset > size || size - pixelOffset < needed)
    Fail("BMP decoder: the pixel data is truncated");

  const TMaskChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
  // Alpha is composed onto white only for 16- and 32-bit pixels with a nonzero alpha mask.
  const bool useAlpha = bits >= 16 && masks[3] != 0;

  TRgbImage image;
  image.Width = static_cast<std::uint32_t>(width);
  image.Height = static_cast<std::uint32_t>(height);
  image.Pixels.resize(std::size_t(width) * std::size_t(height) * 3);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::uint8_t* row = data + pixelOffset + stride * std::uint64_t(y);
    // Bottom-up files put their first stored row at the bottom of the image.
    const std::int64_t outY = topDown ? y : height - 1 - y;
    std::uint8_t* d = image.Pixels.data() + std::size_t(outY) * std::size_t(width) * 3;
    for (std::int64_t x = 0; x < width; ++x, d += 3) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          // Pixels are packed from the high bit down. At 4 bits, x = 2 is the high nibble of byte
          // 1 (shift 4), and x = 3 is its low nibble (shift 0).
          const std::uint64_t bit = std::uint64_t(x) * bits;
          const unsigned shift = 8 - bits - unsigned(bit % 8);
          const unsigned index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
          std::memcpy(d, palette[index], 3);
          break;
        }
        case 24: {
          // Stored as blue, green, red.
          const std::uint8_t* p = row + x * 3;
          d[0] = p[2];
          d[1] = p[1];
          d[2] = p[0];
          break;
        }
        default: {
          const std::uint32_t px = bits == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
          d[0] = red.Get(px);
          d[1] = green.Get(px);
          d[2] = blue.Get(px);
          if (useAlpha) {
            const unsigned a = alpha.Get(px);
            d[0] = OnWhite(d[0], a);
            d[1] = OnWhite(d[1], a);
            d[2] = OnWhite(d[2], a);
          }
        }
      }
    }
  }
  return image;
}

// 24 bits a pixel, bottom-up, with a plain information header.
std::vector<std::uint8_t> EncodeBmp(const TRgbImage& image) {
  // Rows are padded to 4 bytes: width 5 gives 15 bytes of pixels in a 16-byte stride.
  const std::uint64_t stride = (std::uint64_t(image.Width) * 3 + 3) / 4 * 4;
  const std::uint64_t pixelBytes = stride * image.Height;
  // The file size field is 32 bits, and the 54-byte header counts toward it.
  if (pixelBytes + 54 > 0xFFFFFFFFu) Fail("BMP encoder: the image is too large");
  // Zero-filled, so row padding and the unused header fields stay 0.
  std::vector<std::uint8_t> out(54 + pixelBytes, 0);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  // Header fields written below: file size at 2, pixel offset at 10, header size at 14, width and
  // height at 18 and 22, one plane and 24 bits at 26 and 28, pixel bytes at 34.
  PutLe32(p + 2, static_cast<std::uint32_t>(out.size()));
  PutLe32(p + 10, 54);
  PutLe32(p + 14, 40);
  PutLe32(p + 18, image.Width);
  PutLe32(p + 22, image.Height);
  PutLe16(p + 26, 1);
  PutLe16(p + 28, 24);
  PutLe32(p + 34, static_cast<std::uint32_t>(pixelBytes));
  PutLe32(p + 38, 2835);  // 72 dots an inch
  PutLe32(p + 42, 2835);
  for (std::uint32_t y = 0; y < image.Height; ++y) {
    // Output row y takes source row Height - 1 - y, which stores the image bottom-up.
    const std::uint8_t* s = image.Pixels.data() + std::size_t(image.Height - 1 - y) * image.Width * 3;
    std::uint8_t* d = p + 54 + stride * y;
    for (std::uint32_t x = 0; x < image.Width; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return out;
}

}  // namespace

TRgbImage DecodeImage(const std::uint8_t* data, std::size_t size, TImageFormat format) {
  // Null or empty input fails before any decoder runs.
  if (!data || size == 0) Fail("Image decoder: no image data");
  switch (format) {
    case TImageFormat::Jpeg:
      return DecodeJpeg(data, size);
    case TImageFormat::Png:
      return DecodePng(data, size);
    case TImageFormat::Gif:
      return DecodeGif(data, size);
    case TImageFormat::Bmp:
      return DecodeBmp(data, size);
  }
  // Reached only for a value outside the enumerators.
  Fail("Image decoder: unknown image format");
}

TRgbImage DecodeImageForBox(const std::uint8_t* data, std::size_t size, TImageFormat format, std::uint32_t edge,
                            std::uint32_t* fullWidth, std::uint32_t* fullHeight) {
  if (!data || size == 0) Fail("Image decoder: no image data");
  // Only JPEG decodes at a reduced scale. Other formats decode at full size, which is also what
  // they report as the full size.
  if (format == TImageFormat::Jpeg) return DecodeJpeg(data, size, edge, fullWidth, fullHeight);
  TRgbImage image = DecodeImage(data, size, format);
  if (fullWidth) *fullWidth = image.Width;
  if (fullHeight) *fullHeight = image.Height;
  return image;
}

std::vector<std::uint8_t> EncodeImage(const TRgbImage& image, TImageFormat format, int jpegQuality) {
  // Every encoder relies on this check of size and buffer length.
  CheckImage(image);
  switch (format) {
    case TImageFormat::Jpeg:
      return EncodeJpeg(image, jpegQuality);
    case TImageFormat::Png:
      return EncodePng(image);
    case TImageFormat::Gif:
      return EncodeGif(image);
    case TImageFormat::Bmp:
      return EncodeBmp(image);
  }
  Fail("Image encoder: unknown image format");
}

}  // namespace quillora
