// Image codecs of the Windows build: the Windows Imaging Component.
//
// Every call initialises COM on the calling thread for its own span (and
// undoes it), unless the thread already runs COM in another mode, which
// serves as well. Pixels cross over as 32-bit BGRA, composed onto white by
// us, or as 24-bit BGR for the encoders.
#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "vtnErrors.h"
#include "vtnImageCodec.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

// Every codec failure leaves as an ETagError with the message widened to UTF-16; being noreturn,
// it lets value-returning functions end in a call to it.
[[noreturn]] void Fail(const std::string& message) { throw ETagError(U16(message)); }

// Any success code passes, S_FALSE included; a failure appends the HRESULT in brackets as "error
// 0x" and eight hex digits.
void Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  Fail(std::string(what) + " (error " + code + ")");
}

// Holds one COM reference and releases it once, on Reset or destruction; copying is deleted so two
// owners never release the same reference.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr() { Reset(); }
  void Reset() {
    if (FPtr) FPtr->Release();
    FPtr = nullptr;
  }
  T* operator->() const { return FPtr; }
  T* Get() const { return FPtr; }
  // Releases whatever is held before giving out the slot, so passing Out() to a creating call
  // again does not leak the earlier object.
  T** Out() {
    Reset();
    return &FPtr;
  }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

// Balances CoInitializeEx with CoUninitialize only when the call succeeded; S_FALSE, meaning COM
// already ran in the same mode, also counts as success and still needs its uninitialise.
class TComScope {
 public:
  TComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // RPC_E_CHANGED_MODE: the thread already runs COM in the other mode.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) Check(hr, "Image codec: COM could not be initialised");
    // When the thread already runs COM multithreaded, nothing was added, so the destructor must
    // not uninitialise.
    FUninitialize = SUCCEEDED(hr);
  }
  ~TComScope() {
    if (FUninitialize) CoUninitialize();
  }
  TComScope(const TComScope&) = delete;
  TComScope& operator=(const TComScope&) = delete;

 private:
  bool FUninitialize = false;
};

// The COM scope must outlive every interface pointer; members are destroyed
// in reverse order, so it comes first.
struct TWic {
  TComScope Com;
  TComPtr<IWICImagingFactory> Factory;
  TWic() {
    // Com is already constructed when this can throw, so its destructor still runs and undoes the
    // initialisation.
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           reinterpret_cast<void**>(Factory.Out())),
          "Image codec: the imaging component is not available");
  }
};

const GUID& ContainerFormat(TImageFormat format) {
  switch (format) {
    case TImageFormat::Png:
      return GUID_ContainerFormatPng;
    case TImageFormat::Gif:
      return GUID_ContainerFormatGif;
    case TImageFormat::Bmp:
      return GUID_ContainerFormatBmp;
    default:
      return GUID_ContainerFormatJpeg;
  }
}

const char* FormatName(TImageFormat format) {
  switch (format) {
    case TImageFormat::Png:
      return "PNG";
    case TImageFormat::Gif:
      return "GIF";
    case TImageFormat::Bmp:
      return "BMP";
    default:
      return "JPEG";
  }
}

// Blends a straight-alpha channel onto white with rounding: value 200 at alpha 128 gives (25600 +
// 32385 + 127) / 255 = 227; alpha 255 returns the value itself, alpha 0 gives 255.
inline std::uint8_t OnWhite(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// The inks of a CMYK frame as WIC hands them over: 0 is no ink.
void CmykToRgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
    // k is the light left after black: C = 51 and K = 128 give k = 127 and red (204 * 127 + 127) /
    // 255 = 102; no ink at all gives 255 everywhere.
    const unsigned k = 255u - cmyk[3];
    rgb[0] = static_cast<std::uint8_t>(((255u - cmyk[0]) * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>(((255u - cmyk[1]) * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>(((255u - cmyk[2]) * k + 127) / 255);
  }
}

// ---- Sizes from the headers, checked before the data reaches the decoder.
// Some decoders (Wine's among them) unpack the whole picture as soon as
// they are initialised and do not survive absurd sizes, so the caps are
// enforced on the headers first.

struct TSize {
  std::uint64_t Width, Height;
};

std::uint32_t Be16At(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t Le16At(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t Be32At(const std::uint8_t* p) { return Be16At(p) << 16 | Be16At(p + 2); }
std::uint32_t Le32At(const std::uint8_t* p) { return Le16At(p) | Le16At(p + 2) << 16; }

// The frame header of a JPEG, found the way a decoder finds it: bytes
// between segments are passed over. No frame header means no picture.
std::vector<TSize> JpegHeaderSizes(const std::uint8_t* data, std::size_t size) {
  // Data without the start-of-image marker yields no sizes here, leaving the verdict to the
  // decoder.
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
  std::size_t i = 2;
  while (i < size) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    while (i < size && data[i] == 0xFF) ++i;  // fill bytes
    if (i >= size) break;
    const std::uint8_t marker = data[i++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, or scan data before any frame header
    // The length field counts its own two bytes, so a value under 2 is damage; it ends the scan,
    // which then fails below.
    if (size - i < 2) break;
    const std::size_t length = Be16At(data + i);
    if (length < 2) break;
    // Start-of-frame markers span C0 to CF apart from C4, C8 and CC, which share the range but are
    // not frame headers.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (size - i < 7) break;
      // After the length come one precision byte, the height at +3 and the width at +5, so seven
      // bytes must remain; only this first frame header is checked.
      return {{Be16At(data + i + 5), Be16At(data + i + 3)}};
    }
    i += length;
  }
  // Reached when the scan data, the end of image or the end of data comes before any frame header,
  // so such data never reaches the decoder.
  Fail("JPEG decoder: the image has no frame header");
}

std::vector<TSize> PngHeaderSizes(const std::uint8_t* data, std::size_t size) {
  // The width and height sit at fixed offsets 16 and 20 (the IHDR fields); the signature is not
  // checked, and under 24 bytes nothing is checked here.
  if (size < 24) return {};
  return {{Be32At(data + 16), Be32At(data + 20)}};
}

// Every image of a GIF: a decoder may unpack them all.
std::vector<TSize> GifHeaderSizes(const std::uint8_t* data, std::size_t size) {
  std::vector<TSize> sizes;
  if (size < 13) return sizes;
  std::size_t i = 13;
  // Bit 7 of the flags announces a global colour table of 3 << (n + 1) bytes for the low three
  // bits n, so n = 7 skips 768 bytes.
  if (data[10] & 0x80) i += std::size_t(3) << ((data[10] & 7) + 1);
  // Each sub-block is a length byte and that many bytes until a zero length; i may run past size,
  // which the loop conditions catch.
  auto skipSubBlocks = [&] {
    while (i < size && data[i] != 0) i += 1 + std::size_t(data[i]);
    ++i;  // the terminator
  };
  while (i < size) {
    const std::uint8_t kind = data[i++];
    if (kind == 0x21) {
      ++i;  // label
      skipSubBlocks();
    } else if (kind == 0x2C) {
      if (size - i < 9) break;
      // The descriptor holds left and top, then width at +4 and height at +6, then flags at +8;
      // every image is recorded, not only the first.
      sizes.push_back({Le16At(data + i + 4), Le16At(data + i + 6)});
      const std::uint8_t flags = data[i + 8];
      i += 9;
      if (flags & 0x80) i += std::size_t(3) << ((flags & 7) + 1);
      ++i;  // code size
      skipSubBlocks();
    } else {
      break;  // trailer or damage
    }
  }
  return sizes;
}

std::vector<TSize> BmpHeaderSizes(const std::uint8_t* data, std::size_t size) {
  if (size < 26) return {};
  const std::uint32_t headerSize = Le32At(data + 14);
  // A 12-byte header is the core form with 16-bit sizes; any other size is read as signed 32-bit
  // fields.
  if (headerSize == 12) return {{Le16At(data + 18), Le16At(data + 20)}};
  const std::int64_t width = static_cast<std::int32_t>(Le32At(data + 18));
  const std::int64_t height = static_cast<std::int32_t>(Le32At(data + 22));
  // A negative height means top-down rows and covers the same area, so magnitudes are checked;
  // widening to 64 bits first lets the most negative int32 be negated.
  return {{std::uint64_t(width < 0 ? -width : width), std::uint64_t(height < 0 ? -height : height)}};
}

void CheckSize(const std::string& what, std::uint64_t width, std::uint64_t height) {
  // The product is formed only after both sides passed their cap, since || stops at the first true
  // test.
  if (width == 0 || height == 0) Fail(what + "the image has no pixels");
  if (width > kMaxDecodedSide || height > kMaxDecodedSide || width * height > kMaxDecodedPixels)
    Fail(what + "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
}

// A format outside the four cases leaves the list empty, so only the frame check in Decode
// applies.
void CheckHeaderSizes(const std::uint8_t* data, std::size_t size, TImageFormat format, const std::string& what) {
  std::vector<TSize> sizes;
  switch (format) {
    case TImageFormat::Jpeg:
      sizes = JpegHeaderSizes(data, size);
      break;
    case TImageFormat::Png:
      sizes = PngHeaderSizes(data, size);
      break;
    case TImageFormat::Gif:
      sizes = GifHeaderSizes(data, size);
      break;
    case TImageFormat::Bmp:
      sizes = BmpHeaderSizes(data, size);
      break;
  }
  for (const TSize& s : sizes) CheckSize(what, s.Width, s.Height);
}

TRgbImage Decode(const std::uint8_t* data, std::size_t size, TImageFormat format) {
  const std::string what = std::string(FormatName(format)) + " decoder: ";
  // SHCreateMemStream takes a UINT size, so larger data cannot be wrapped.
  if (size > UINT_MAX) Fail(what + "the data is too large");
  CheckHeaderSizes(data, size, format, what);
  // COM and the factory start only after the header checks passed, so refused data never reaches a
  // decoder.
  TWic wic;
  TComPtr<IStream> stream;
  *stream.Out() = SHCreateMemStream(data, static_cast<UINT>(size));
  if (!stream) Fail(what + "out of memory");

  TComPtr<IWICBitmapDecoder> decoder;
  Check(wic.Factory->CreateDecoder(ContainerFormat(format), nullptr, decoder.Out()),
        (what + "no decoder for this format").c_str());
  Check(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand), (what + "the data is damaged").c_str());
  TComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.Out()), (what + "the file holds no image").c_str());

  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height), (what + "the image size is unreadable").c_str());
  // The decoder's own size is checked against the same caps, as it may differ from the header
  // fields.
  CheckSize(what, width, height);

  WICPixelFormatGUID sourceFormat{};
  Check(frame->GetPixelFormat(&sourceFormat), (what + "the pixel format is unreadable").c_str());
  // CMYK frames bypass the converter; their four bytes per pixel fit the same band buffer as BGRA.
  const bool cmyk = IsEqualGUID(sourceFormat, GUID_WICPixelFormat32bppCMYK);

  // CMYK is converted by us (the converters differ between systems);
  // everything else through the imaging component's converter to BGRA.
  TComPtr<IWICFormatConverter> converter;
  IWICBitmapSource* source = frame.Get();
  if (!cmyk) {
    Check(wic.Factory->CreateFormatConverter(converter.Out()), (what + "no pixel format converter").c_str());
    Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                WICBitmapPaletteTypeCustom),
          (what + "the pixels cannot be converted").c_str());
    source = converter.Get();
  }

  TRgbImage image;
  image.Width = width;
  image.Height = height;
  // The size checks above bound this allocation; a bad_alloc from it becomes "out of memory" in
  // DecodeImage.
  image.Pixels.resize(std::size_t(width) * height * 3);
  // Copy in bands, so only a small four-byte buffer is needed.
  const UINT band = 64;
  const UINT stride = width * 4;
  std::vector<std::uint8_t> buffer(std::size_t(stride) * band);
  for (UINT y = 0; y < height; y += band) {
    // A height of 150 is copied as bands of 64, 64 and 22 rows.
    const UINT rows = height - y < band ? height - y : band;
    WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), static_cast<INT>(rows)};
    Check(source->CopyPixels(&rect, stride, stride * rows, buffer.data()), (what + "the image data is damaged").c_str());
    std::uint8_t* out = image.Pixels.data() + std::size_t(y) * width * 3;
    if (cmyk) {
      CmykToRgb(buffer.data(), out, width * rows);
      continue;
    }
    const std::uint8_t* s = buffer.data();
    // BGRA comes as blue, green, red, alpha with straight alpha, so red is s[2] and each colour is
    // composed onto white by s[3].
    for (std::size_t i = 0, n = std::size_t(width) * rows; i < n; ++i, s += 4, out += 3) {
      out[0] = OnWhite(s[2], s[3]);
      out[1] = OnWhite(s[1], s[3]);
      out[2] = OnWhite(s[0], s[3]);
    }
  }
  return image;
}

std::vector<std::uint8_t> ReadWholeStream(IStream* stream, const std::string& what) {
  STATSTG stat{};
  Check(stream->Stat(&stat, STATFLAG_NONAME), (what + "the output cannot be read").c_str());
  // Outputs above 0x7FFFFFFF bytes are refused, which keeps the count within the ULONG that Read
  // takes.
  if (stat.cbSize.QuadPart > 0x7FFFFFFF) Fail(what + "the output is too large");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  Check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), (what + "the output cannot be read").c_str());
  ULONG read = 0;
  if (!out.empty())
    Check(stream->Read(out.data(), static_cast<ULONG>(out.size()), &read), (what + "the output cannot be read").c_str());
  // A short read counts as failure, so the result holds exactly the stream's size.
  if (read != out.size()) Fail(what + "the output cannot be read");
  return out;
}

std::vector<std::uint8_t> Encode(const TRgbImage& image, TImageFormat format, int jpegQuality) {
  const std::string what = std::string(FormatName(format)) + " encoder: ";
  // The buffer must hold exactly three bytes per pixel, and sides over 65535 are refused before
  // any allocation or COM work.
  if (image.Width == 0 || image.Height == 0) Fail(what + "the image has no pixels");
  if (image.Pixels.size() != std::size_t(image.Width) * image.Height * 3)
    Fail(what + "the pixel buffer does not match the image size");
  if (image.Width > 65535 || image.Height > 65535) Fail(what + "the image is too large");

  // BGR rows, four-byte aligned as bitmaps like them.
  const UINT stride = (image.Width * 3 + 3) & ~3u;
  // Rows are padded to a multiple of four bytes: width 5 gives 15 bytes rounded to 16; the padding
  // stays zero from the vector's initialisation.
  std::vector<std::uint8_t> bgr(std::size_t(stride) * image.Height);
  for (std::uint32_t y = 0; y < image.Height; ++y) {
    const std::uint8_t* s = image.Pixels.data() + std::size_t(y) * image.Width * 3;
    std::uint8_t* d = bgr.data() + std::size_t(y) * stride;
    for (std::uint32_t x = 0; x < image.Width; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }

  TWic wic;
  TComPtr<IStream> stream;
  *stream.Out() = SHCreateMemStream(nullptr, 0);
  if (!stream) Fail(what + "out of memory");
  TComPtr<IWICBitmapEncoder> encoder;
  Check(wic.Factory->CreateEncoder(ContainerFormat(format), nullptr, encoder.Out()),
        (what + "no encoder for this format").c_str());
  Check(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), (what + "the encoder cannot start").c_str());
  TComPtr<IWICBitmapFrameEncode> frame;
  TComPtr<IPropertyBag2> options;
  Check(encoder->CreateNewFrame(frame.Out(), options.Out()), (what + "the encoder cannot start").c_str());
  // Only JPEG gets a quality, and only when the encoder supplied an option bag; it is clamped to
  // 1..100 and passed as a fraction, so 85 becomes 0.85f.
  if (format == TImageFormat::Jpeg && options) {
    if (jpegQuality < 1) jpegQuality = 1;
    if (jpegQuality > 100) jpegQuality = 100;
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(jpegQuality) / 100.0f;
    Check(options->Write(1, &option, &value), (what + "the quality cannot be set").c_str());
  }
  // The bag is written before the frame is initialised with it; a null bag is passed as it is.
  Check(frame->Initialize(options.Get()), (what + "the encoder cannot start").c_str());
  Check(frame->SetSize(image.Width, image.Height), (what + "the size cannot be set").c_str());

  TComPtr<IWICBitmap> bitmap;
  Check(wic.Factory->CreateBitmapFromMemory(image.Width, image.Height, GUID_WICPixelFormat24bppBGR, stride,
                                            static_cast<UINT>(bgr.size()), bgr.data(), bitmap.Out()),
        (what + "out of memory").c_str());

  if (format == TImageFormat::Gif) {
    // GIF holds palette indices: choose a palette for the image and map
    // every pixel onto it.
    TComPtr<IWICPalette> palette;
    Check(wic.Factory->CreatePalette(palette.Out()), (what + "no palette").c_str());
    // Builds up to 256 colours from the image itself, with no entry reserved for transparency.
    Check(palette->InitializeFromBitmap(bitmap.Get(), 256, FALSE), (what + "the palette cannot be built").c_str());
    TComPtr<IWICFormatConverter> converter;
    Check(wic.Factory->CreateFormatConverter(converter.Out()), (what + "no pixel format converter").c_str());
    Check(converter->Initialize(bitmap.Get(), GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeNone,
                                palette.Get(), 0.0, WICBitmapPaletteTypeCustom),
          (what + "the pixels cannot be mapped onto the palette").c_str());
    WICPixelFormatGUID pixelFormat = GUID_WICPixelFormat8bppIndexed;
    Check(frame->SetPixelFormat(&pixelFormat), (what + "the pixel format cannot be set").c_str());
    // SetPixelFormat may replace the requested format with one the encoder accepts, so it is
    // compared afterwards and anything but 8-bit indexed is refused.
    if (!IsEqualGUID(pixelFormat, GUID_WICPixelFormat8bppIndexed)) Fail(what + "indexed pixels are not accepted");
    Check(frame->SetPalette(palette.Get()), (what + "the palette cannot be set").c_str());
    Check(frame->WriteSource(converter.Get(), nullptr), (what + "the pixels cannot be written").c_str());
  } else {
    WICPixelFormatGUID pixelFormat = GUID_WICPixelFormat24bppBGR;
    Check(frame->SetPixelFormat(&pixelFormat), (what + "the pixel format cannot be set").c_str());
    // When the encoder keeps 24-bit BGR the rows go in directly; otherwise the converter produces
    // the format it named.
    if (IsEqualGUID(pixelFormat, GUID_WICPixelFormat24bppBGR)) {
      Check(frame->WritePixels(image.Height, stride, static_cast<UINT>(bgr.size()), bgr.data()),
            (what + "the pixels cannot be written").c_str());
    } else {
      // The encoder wants another layout: let the converter provide it.
      TComPtr<IWICFormatConverter> converter;
      Check(wic.Factory->CreateFormatConverter(converter.Out()), (what + "no pixel format converter").c_str());
      Check(converter->Initialize(bitmap.Get(), pixelFormat, WICBitmapDitherTypeNone, nullptr, 0.0,
                                  WICBitmapPaletteTypeCustom),
            (what + "the pixels cannot be converted").c_str());
      Check(frame->WriteSource(converter.Get(), nullptr), (what + "the pixels cannot be written").c_str());
    }
  }
  // The frame is committed before the encoder, and only then is the stream complete enough to read
  // back.
  Check(frame->Commit(), (what + "the image cannot be finished").c_str());
  Check(encoder->Commit(), (what + "the image cannot be finished").c_str());
  return ReadWholeStream(stream.Get(), what);
}

}  // namespace

TRgbImage DecodeImage(const std::uint8_t* data, std::size_t size, TImageFormat format) {
  // Null or empty data is refused before any work; only bad_alloc is translated, other exceptions
  // pass through unchanged.
  if (!data || size == 0) Fail("Image decoder: no image data");
  try {
    return Decode(data, size, format);
  } catch (const std::bad_alloc&) {
    Fail("Image decoder: out of memory");
  }
}

// The full image: the area averaging shrinks it.
TRgbImage DecodeImageForBox(const std::uint8_t* data, std::size_t size, TImageFormat format, std::uint32_t,
                            std::uint32_t* fullWidth, std::uint32_t* fullHeight) {
  // The unnamed size argument is not used; the image is decoded whole and its size reported
  // through whichever pointers are non-null.
  TRgbImage image = DecodeImage(data, size, format);
  if (fullWidth) *fullWidth = image.Width;
  if (fullHeight) *fullHeight = image.Height;
  return image;
}

std::vector<std::uint8_t> EncodeImage(const TRgbImage& image, TImageFormat format, int jpegQuality) {
  try {
    return Encode(image, format, jpegQuality);
  } catch (const std::bad_alloc&) {
    Fail("Image encoder: out of memory");
  }
}

}  // namespace quillora
