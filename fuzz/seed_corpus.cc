// Writes the seed corpora of the fuzz targets, one directory per target,
// from the project's own writers and the tree's fixtures. Deterministic:
// the same tree gives the same files.
//
// Usage: fuzz_seeds <source tree> <output directory>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/audio.h"
#include "base/audio/opus_codec.h"
#include "base/audio/wav_codec.h"
#include "base/image/dng_test_util.h"
#include "base/fs/fat/fat_file_system.h"
#include "base/image/image_test_util.h"
#include "base/image/jpeg_codec.h"
#include "base/json.h"
#include "base/memory.h"
#include "base/pickle.h"
#include "base/image/png_codec.h"
#include "base/video/ivf_memory_file.h"
#include "veltrix/document/document_builders.h"
#include "veltrix/document/endurance_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/navigation/map_encoder.h"
#include "fuzz_support.h"
#include "kvrx/raw_archive_writer.h"
#include "kvrx/tree_packer.h"

namespace {

namespace stdfs = std::filesystem;

// Set once by main from the second argument before a seed function runs; put() and archive_seeds()
// build their paths from it.
stdfs::path g_out;

// Turns a failed step into an exception that main reports with exit status 1. Files put before the
// failure stay on disk.
void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// A seed lands at g_out/target/name. The name must not hold a slash, since only the target's
// directory is created here.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
  const stdfs::path dir = g_out / target;
  stdfs::create_directories(dir);
  // Truncating lets a rerun replace a seed of the same name. Seeds that are no longer produced are
  // not deleted, so an old output directory can hold extra files.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends here: it leaves the stream in a failed state, the write above then
  // does nothing, and good() is false.
  require(out.good(), "cannot write " + (dir / name).string());
}

std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Tested before reading, so a missing fixture stops the run instead of becoming an empty seed. A
  // file that is really empty still gives an empty string.
  require(in.good(), "cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A malloc'ed encoder result as bytes.
std::string take(uint8_t* bytes, uint64_t size) {
  // The copy must come before the free, and takes its length from `size` because encoded bytes may
  // contain NULs. The caller's pointer dangles afterwards and may only be overwritten.
  std::string out(reinterpret_cast<const char*>(bytes), size);
  base::free(bytes);
  return out;
}

// The image targets read a request byte before the file (fuzz::image_request).
std::string requested(uint8_t selector, const std::string& file) {
  // image_request() takes the format from selector % 5 and the row alignment from (selector / 5) %
  // 4. Selector 8 therefore asks for RGBA (index 3) with alignment 3 (index 1).
  return std::string(1, static_cast<char>(selector)) + file;
}

// ---------------------------------------------------------------- archives

void archive_seeds(const stdfs::path& source) {
  // pack_tree is given full file paths and does not go through put(), so the directory has to be
  // made here first.
  stdfs::create_directories(g_out / "archive");
  kvrx::pack_tree(source / "data/base", g_out / "archive/base.kvrx");
  kvrx::pack_tree(source / "data/base/l10n", g_out / "archive/l10n.kvrx", {"workload"});

  // Nesting, "." and "..", an empty file, an empty directory and an empty
  // slot in the table.
  kvrx::RawArchiveWriter w;
  // Reserving hands out the root's number before its entries exist. The root can then list itself
  // as "." and be named as ".." by its child; set_directory fills the slot at the end.
  const int32_t root = w.reserve();
  w.reserve();  // stays an empty slot
  const int32_t empty_dir = w.add_directory({});
  // Reserved for the same reason as the root: its table below refers to its own number.
  const int32_t inner = w.reserve();
  const int32_t file = w.add_file("contents of a file\n");
  const int32_t empty_file = w.add_file("");
  // The same file record is listed here as leaf.txt and again in the root under a long name, so
  // one record is reached by two paths.
  w.set_directory(inner, {{inner, "."}, {root, ".."}, {file, "leaf.txt"}});
  w.set_directory(root, {{root, "."}, {root, ".."}, {inner, "dir"}, {empty_dir, "empty"},
                         {empty_file, "zero"}, {file, "a-name-of-fifty-nine-bytes-that-fills-the-field-almost-xx"}});
  put("archive", "nested.kvrx", w.finish());

  // One directory reached through two records.
  kvrx::RawArchiveWriter s;
  // Both names in the root carry the number of a single directory record, so a walk arrives at "f"
  // through "a" and through "b" although nothing loops.
  const int32_t shared_root = s.reserve();
  const int32_t shared = s.add_directory({{s.add_file("x"), "f"}});
  s.set_directory(shared_root, {{shared, "a"}, {shared, "b"}});
  put("archive", "shared.kvrx", s.finish());
}

// ------------------------------------------------------------------ pickle

// fuzz/pickle_fuzzer.cc: a count of op bytes, the ops, then the record.
void pickle_seeds() {
  // Values are picked to show a lost sign or a lost upper half: a negative number, one of
  // magnitude 2^40 that does not fit 32 bits, and one with all 64 bits set. The final empty string
  // covers a length of zero.
  base::Pickle all;
  all.write_int32(-5);
  all.write_uint32(0xDEADBEEF);
  all.write_int64(-(int64_t{1} << 40));
  all.write_uint64(~uint64_t{0});
  all.write_float(1.5f);
  all.write_double(-2.25);
  all.write_string("hello");
  all.write_string("");
  // The ops must follow the order of the writes above: 0 to 5 for the numbers, 6 twice for the two
  // strings. The closing 7 reads no field but calls record_size. Nine ops give a count byte of 9.
  const std::string ops = {0, 1, 2, 3, 4, 5, 6, 6, 7};
  put("pickle", "every-kind", std::string(1, static_cast<char>(ops.size())) + ops +
                                  std::string(all.data(), all.size()));

  // Built with a header size of 12, which the last op below has to match.
  base::Pickle header(12);
  header.write_string(std::string(40, 's'));
  // The length is passed explicitly because the data starts with a NUL.
  header.write_data("\0\1\2\3", 4);
  // The last op is 7 + 64 = 71: 71 % 8 = 7 selects record_size, and 4 + 71 / 8 = 12 is the header
  // size it is asked about. Three string reads are requested though one string was written; the
  // target goes on after a failed read, so the last op is still reached.
  const std::string string_ops = {6, 6, 6, 7 + 8 * 8};
  put("pickle", "long-header", std::string(1, static_cast<char>(string_ops.size())) + string_ops +
                                   std::string(header.data(), header.size()));
}

// ----------------------------------------------------------------- DNG/TIFF

void dng_seeds() {
  // The selectors 0, 5, 10 and 15 used with this layout keep the native format and step the row
  // alignment through 1, 3, 16 and 256.
  dng_test::DngLayout layout;
  put("dng", "preview-and-mosaic.dng", requested(0, dng_test::dng_file(layout)));
  layout.big_endian = true;
  put("dng", "big-endian.dng", requested(5, dng_test::dng_file(layout)));
  // Resets the layout, otherwise the big-endian setting would carry over into the next file.
  layout = {};
  layout.preview_first = false;
  layout.bits = 12;
  put("dng", "mosaic-12-bit.dng", requested(10, dng_test::dng_file(layout)));
  layout = {};
  layout.bits = 8;
  layout.compression = 7;
  put("dng", "compressed-8-bit.dng", requested(15, dng_test::dng_file(layout)));

  // A tiled 12-bit image in a chain of two IFDs.
  using namespace tiff_test;
  // The entries describe 8 by 8 samples in 4 by 4 tiles, so the loop below must supply exactly
  // four chunks of 16 samples.
  Ifd tiles;
  tiles.add(254, kLong, {0}).add(256, kLong, {8}).add(257, kLong, {8}).add(258, kShort, {12})
      .add(259, kShort, {1}).add(262, kShort, {32803}).add(277, kShort, {1})
      .add(322, kShort, {4}).add(323, kShort, {4}).add(33421, kShort, {2, 2})
      .add(33422, kByte, {2, 1, 1, 0});
  tiles.tiled = true;
  for (int t = 0; t < 4; ++t) {
    std::vector<uint16_t> samples;
    // The largest value is 63 * 61 = 3843, below 4096, so the mask cuts nothing and the 64 samples
    // are all different. A tile put in the wrong place would change the picture.
    for (int i = 0; i < 16; ++i) samples.push_back(static_cast<uint16_t>((t * 16 + i) * 61 & 0xfff));
    tiles.chunks.push_back(pack_rows(samples, 4, 12, false));
  }
  Ifd thumb;
  thumb.add(254, kLong, {1}).add(256, kLong, {1}).add(257, kLong, {1}).add(258, kShort, {8})
      .add(259, kShort, {1}).add(277, kShort, {1});
  thumb.chunks.push_back(std::string(1, '\x80'));
  put("dng", "tiled-chain.tif", requested(0, Writer(false).build({tiles, thumb})));
}

// ------------------------------------------------------------------- images

// A PNG chunk of `type` and `data` with its CRC.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string chunk;
  // PNG stores integers with the most significant byte first, hence the count down. The length
  // covers `data` alone: 27 bytes of data give 00 00 00 1B, without the type or the CRC.
  for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>(data.size() >> (8 * i)));
  // The CRC runs over the type and the data but not the length, so those two are joined first.
  const std::string body = type + data;
  uint32_t crc = 0xFFFFFFFFu;
  // The bytes must be read as unsigned: where char is signed, a value above 0x7F would be
  // sign-extended and disturb the upper bits of the CRC.
  for (unsigned char c : body) {
    crc ^= c;
    // 0 - (crc & 1) is either zero or all ones, so the polynomial is mixed in only when the bit
    // shifted out is 1. The constant is the bit-reversed form, which is why the shift goes right.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The PNG CRC starts from all ones and is inverted at the end; without both steps a reader would
  // reject the chunk.
  crc = ~crc;
  chunk += body;
  for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<char>(crc >> (8 * i)));
  return chunk;
}

void png_seeds() {
  struct Kind {
    const char* name;
    int color_type;
    int bit_depth;
    bool interlaced;
  };
  const Kind kinds[] = {
      {"grey-1", PNG_COLOR_TYPE_GRAY, 1, false},      {"grey-4", PNG_COLOR_TYPE_GRAY, 4, false},
      {"grey-8", PNG_COLOR_TYPE_GRAY, 8, true},       {"grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"rgb-16", PNG_COLOR_TYPE_RGB, 16, false},      {"rgba-8", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
      {"palette-4", PNG_COLOR_TYPE_PALETTE, 4, false},
  };
  // Advances by one per kind, so the seven files ask for formats 0 to 4 and then 0 and 1 again;
  // the last two also move on to alignment 3.
  uint8_t selector = 0;
  for (const Kind& kind : kinds) {
    // A width of 7 makes the low-depth rows end inside a byte: at 4 bits a row has 28 bits and
    // needs 4 bytes, half of the last one unused.
    image_test::PngLayout layout = image_test::png_layout(7, 5, kind.color_type, kind.bit_depth);
    layout.interlaced = kind.interlaced;
    const int channels = image_test::png_channels(kind.color_type);
    // The unsigned product wraps harmlessly and scatters the values, and the mask keeps each
    // within the bit depth. At 4 bits that is 0 to 15, so palette samples always index one of the
    // 16 colours added below.
    for (int i = 0; i < 7 * 5 * channels; ++i)
      layout.samples.push_back(static_cast<uint16_t>((i * 2654435761u >> 9) & ((1u << kind.bit_depth) - 1)));
    if (kind.color_type == PNG_COLOR_TYPE_PALETTE) {
      for (int i = 0; i < 16; ++i)
        layout.palette.push_back({static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i), 7});
      // Three alpha values for sixteen colours: PNG lets the list be shorter than the palette and
      // treats the remaining entries as opaque.
      layout.palette_alpha = {0, 128, 255};
    }
    put("png", std::string(kind.name) + ".png", requested(selector++, image_test::png_file(layout)));
  }

  // The codec's own output, and the same file with a text chunk after IHDR.
  const base::Image<unsigned char> image = image_test::make_image(
      9, 4, base::kImageFormatRGBA, 1, [](int x, int y, int c) { return x * 29 + y * 7 + c * 50; });
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  base::PNGCodec::compress(image, &bytes, &size);
  const std::string file = take(bytes, size);
  // Selector 3 asks for RGBA with alignment 1, the format the image was made in.
  put("png", "codec-rgba.png", requested(3, file));
  // Signature 8, chunk length and type 8, IHDR data 13 and its CRC 4, so 33 bytes. PNG requires
  // IHDR first, which makes this the earliest place for another chunk.
  const size_t after_ihdr = 8 + 8 + 13 + 4;
  // The literals contain NULs, so their lengths are spelled out: 7 + 1 + 19 = 27 for the first
  // text and 5 + 2 + 8 = 15 for the second. Changing a text means changing its number.
  put("png", "text-chunk.png",
      requested(1, file.substr(0, after_ihdr) + png_chunk("tEXt", std::string("Comment\0made for the fuzzer", 27)) +
                       png_chunk("zTXt", std::string("Title\0\0\x78\x9c\x03\x00\x00\x00\x00\x01", 15)) +
                       file.substr(after_ihdr)));
}

void jpeg_seeds() {
  const struct {
    const char* name;
    base::ImageFormat format;
    int quality;
  } kinds[] = {{"grey-q50.jpg", base::kImageFormatGrayscale, 50},
               {"rgb-q90.jpg", base::kImageFormatRGB, 90},
               {"rgba-q75.jpg", base::kImageFormatRGBA, 75}};
  uint8_t selector = 0;
  for (const auto& kind : kinds) {
    // 17 by 9 is not a multiple of the 8 by 8 JPEG block in either direction, so the right and
    // bottom edges hold partly filled blocks.
    const base::Image<unsigned char> image = image_test::make_image(
        17, 9, kind.format, 4, [](int x, int y, int c) { return (x * 13) ^ (y * 31) ^ (c * 85); });
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    base::JPEGCodec::compress(image, &bytes, &size, kind.quality);
    put("jpeg", kind.name, requested(selector, take(bytes, size)));
    // A step of 6 moves both parts of the request: 0 is native with alignment 1, 6 is grayscale
    // with 3, and 12 is RGB with 16. The requested format thus differs from the one the RGB and
    // RGBA files were encoded from.
    selector += 6;
  }
}

// A small JPEG XL file (libjxl's encoder; the project only decodes).
std::string jxl_file(int width, int height, int channels, bool lossless) {
  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  JxlBasicInfo info;
  // Fills in the defaults first; the assignments below change only what this image needs.
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width;
  info.ysize = height;
  info.bits_per_sample = 8;
  // Alpha counts as an extra channel, not a colour: 4 channels become 3 + 1 with 8 alpha bits. The
  // callers pass 1, 3 or 4.
  info.num_color_channels = channels >= 3 ? 3 : 1;
  info.num_extra_channels = channels == 4 ? 1 : 0;
  info.alpha_bits = channels == 4 ? 8 : 0;
  // libjxl needs the original profile kept for lossless coding, so this flag has to agree with the
  // frame setting made below.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  require(JxlEncoderSetBasicInfo(encoder.get(), &info) == JXL_ENC_SUCCESS, "JxlEncoderSetBasicInfo");
  JxlColorEncoding color;
  JxlColorEncodingSetToSRGB(&color, channels < 3);
  require(JxlEncoderSetColorEncoding(encoder.get(), &color) == JXL_ENC_SUCCESS, "JxlEncoderSetColorEncoding");
  // The settings belong to the encoder and are released with it, so there is nothing to free here.
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  if (lossless) JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  std::vector<uint8_t> pixels;
  for (int i = 0; i < width * height * channels; ++i) pixels.push_back(static_cast<uint8_t>(i * 37 % 251));
  // The final 0 means no row padding, which matches the tightly packed `pixels` vector.
  const JxlPixelFormat format{static_cast<uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  require(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS,
          "JxlEncoderAddImageFrame");
  // Must precede the output loop: it tells the encoder that no more frames follow, so that it can
  // finish the file.
  JxlEncoderCloseInput(encoder.get());
  std::string out(4096, '\0');
  size_t used = 0;
  for (;;) {
    // Computed anew in each round because the resize below may move the string's storage; `used`
    // carries the position across the move.
    uint8_t* next = reinterpret_cast<uint8_t*>(out.data()) + used;
    size_t avail = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &avail);
    used = static_cast<size_t>(next - reinterpret_cast<uint8_t*>(out.data()));
    if (status != JXL_ENC_NEED_MORE_OUTPUT) {
      require(status == JXL_ENC_SUCCESS, "JxlEncoderProcessOutput");
      break;
    }
    // Doubling keeps the bytes written so far and leaves at least 4096 free for the next round, as
    // in the step from 4096 to 8192.
    out.resize(out.size() * 2);
  }
  // Cuts off the unused tail, which would otherwise be stored in the seed as zeros.
  out.resize(used);
  return out;
}

void jpegxl_seeds() {
  // Selectors 1, 2 and 8 ask for grayscale, RGB and RGBA, the same layouts the three files are
  // made with; only the last wants an alignment other than 1, namely 3.
  put("jpegxl", "grey-lossless.jxl", requested(1, jxl_file(8, 6, 1, true)));
  put("jpegxl", "rgb-lossy.jxl", requested(2, jxl_file(16, 12, 3, false)));
  put("jpegxl", "rgba-lossless.jxl", requested(8, jxl_file(5, 7, 4, true)));
}

// -------------------------------------------------------------------- audio

base::Audio<short> tone(int rate, int frames, int channels) {
  base::Audio<short> audio;
  // The size is given in samples over both channels: 96 stereo frames need 192. The loop writes
  // them interleaved, with 440 Hz in the first channel and 660 Hz in the second, so swapped
  // channels can be told apart.
  audio.reset(frames * channels, rate, channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      audio.data[i * channels + c] =
          static_cast<short>(std::lround(12000 * std::sin(2 * M_PI * (440.0 + 220 * c) * i / rate)));
  return audio;
}

void wav_seeds() {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  base::WavCodec::encode(tone(8000, 64, 1), bytes, length);
  put("wav", "mono-8000.wav", take(bytes, length));
  // The two variables can be reused because take() has already freed the first buffer.
  base::WavCodec::encode(tone(44100, 96, 2), bytes, length);
  const std::string stereo = take(bytes, length);
  put("wav", "stereo-44100.wav", stereo);

  // A LIST chunk between "fmt " and "data", as many writers put there.
  const std::string list = std::string("LIST\x0c\0\0\0INFOISFT\0\0\0\0", 20);
  // Offset 36 is the end of the 12-byte RIFF header plus a "fmt " chunk of 8 + 16 bytes. It holds
  // only while the codec writes a 16-byte format block directly after the header.
  std::string with_list = stereo.substr(0, 36) + list + stereo.substr(36);
  // The RIFF size leaves out its own first 8 bytes and must grow with the inserted chunk: a
  // 428-byte file becomes 448 and stores 440, low byte first, at offsets 4 to 7.
  const uint32_t riff = static_cast<uint32_t>(with_list.size() - 8);
  for (int i = 0; i < 4; ++i) with_list[4 + i] = static_cast<char>(riff >> (8 * i));
  put("wav", "list-chunk.wav", with_list);
}

void mp3_seeds(const stdfs::path& source) {
  // These come from checked-in fixtures; a missing one makes slurp() throw and ends the run.
  for (const char* name : {"sine_mono_44100.mp3", "sine_stereo_44100.mp3"})
    put("mp3", name, slurp(source / "tests/data/audio" / name));
}

void opus_seeds() {
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  // 960 frames at 48000 Hz last 20 ms; the stereo clip's 640 frames at 16000 Hz last 40 ms.
  base::OpusCodec::encode(tone(48000, 960, 1), bytes, length);
  put("opus", "mono-48000.opus", take(bytes, length));
  base::OpusCodec::encode(tone(16000, 640, 2), bytes, length);
  put("opus", "stereo-16000.opus", take(bytes, length));
}

// --------------------------------------------------------- JSON and messages

void json_seeds(const stdfs::path& source) {
  // Directory order is unspecified, but it does not matter here because each file becomes a seed
  // under its own name.
  for (const auto& entry : stdfs::directory_iterator(source / "data/base/l10n"))
    put("json", entry.path().filename().string(), slurp(entry.path()));
  // The first integer is one past 2^53 in magnitude, which a double cannot hold, and the second is
  // 2^64 - 1, which a signed 64-bit type cannot. Backslashes are doubled so that the JSON parser,
  // not the C++ compiler, sees the escapes.
  put("json", "every-type.json",
      "{\"s\": \"t\\u00e9xt \\ud83d\\ude00 \\\"q\\\" \\n\", \"i\": -9007199254740993, \"u\": 18446744073709551615,"
      " \"r\": 1.5e-300, \"t\": true, \"f\": false, \"n\": null, \"a\": [[], {}, [1, [2, [3]]]],"
      " \"nul\": \"a\\u0000b\", \"\": 0}");
  put("json", "array.json", "[0.1, -0, 1E+2, \"\", [null]]");
}

// ConsumeRandomLengthString's encoding: a backslash doubled, and a
// backslash followed by anything else ends the string.
std::string provider_string(const std::string& text) {
  // The text a\b becomes a\\b followed by a backslash and a space. The reader consumes that
  // closing pair too, so strings can simply be joined and the next one starts right after it.
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out + "\\ ";
}

void string_table_seeds(const stdfs::path& source) {
  // Four strings that start both seeds. One of them is itself "$1", so a substituted value can
  // look like a placeholder, and the last is a two-byte UTF-8 character.
  std::string english_args;
  for (const char* arg : {"Ann", "5", "$1", "\xc3\xa9"}) english_args += provider_string(arg);
  const json::Value english = json::parse(slurp(source / "data/base/l10n/en.json"));
  std::string texts;
  // A value in en.json that is not a string makes get() throw, which stops the run.
  for (const std::string& key : english.keys()) texts += provider_string(english[key].get<std::string>());
  put("string_table", "english", english_args + texts);
  put("string_table", "placeholders",
      english_args + provider_string("Hello $1, you have $2$$") + provider_string("$4$3$2$1$") +
          provider_string("$5 $0 $a $$$"));
}

// ------------------------------------------------------------ scene files

// The reader's test scenes as main.xml; each part.xml is empty except for
// the one that includes main.xml back.
void scene_xml_seeds(const stdfs::path& source) {
  const stdfs::path scenes = source / "tests/veltrix/cycles/scenes";
  std::vector<stdfs::path> files;
  for (const auto& entry : stdfs::recursive_directory_iterator(scenes)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // The directory walk has no fixed order; sorting makes the order of the writes the same on each
  // run.
  std::sort(files.begin(), files.end());
  for (const stdfs::path& file : files) {
    const std::string name = stdfs::relative(file, scenes).string();
    std::string seed_name = name;
    std::replace(seed_name.begin(), seed_name.end(), '/', '-');
    // Nothing follows the terminated string, which is what makes part.xml empty.
    put("scene_xml", seed_name, provider_string(slurp(file)));
  }
  // Only the first document is encoded with provider_string; the second is taken as the raw rest
  // of the input. Each includes the other, so the reader meets an include cycle.
  put("scene_xml", "include-back",
      provider_string("<cycles><include src=\"part.xml\"/><light/></cycles>") +
          "<cycles><transform scale=\"2 2 2\"><include src=\"main.xml\"/></transform></cycles>");
}

// -------------------------------------------------------------- FAT volumes

void add_file(base::fs::FileSystem& volume, const std::string& path, const std::string& text) {
  std::unique_ptr<base::fs::File> file(volume.open(path, base::fs::FileSystem::kWrite));
  // The null test comes first so that a failed open is not dereferenced. A short write counts as a
  // failure, while an empty text passes when write returns 0.
  require(file && file->write(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()),
          "cannot write " + path);
  file->close();
}

// A formatted volume of `sectors` sectors holding a small tree: nested
// directories, long and short names, an empty file and one of two clusters.
std::string volume(uint32_t sectors) {
  fuzz::InputDisk disk(sectors);
  require(base::fs::FATFileSystem::mkfs(&disk), "mkfs");
  {
    // The inner scope destroys the mounted volume before the disk is serialized, so whatever it
    // writes up to that point is part of the seed.
    base::fs::FATFileSystem fs(&disk);
    // Evaluated left to right, so /DIR exists before the directory inside it is created, and the
    // first failure ends the chain.
    require(fs.create_directory("/DIR") && fs.create_directory("/DIR/A long directory name") &&
                fs.create_directory("/empty"),
            "mkdir");
    add_file(fs, "/README.TXT", "short name\n");
    // 5000 bytes exceed one 4096-byte sector, so the file needs a second cluster and a link in the
    // allocation table.
    add_file(fs, "/DIR/A long directory name/file with a long name.data", std::string(5000, 'z'));
    add_file(fs, "/DIR/zero", "");
    add_file(fs, "/DIR/\xc3\xa9t\xc3\xa9.txt", "summer\n");
  }
  return disk.serialize();
}

void fat_seeds() {
  // FAT12, FAT16 and FAT32 (over 65524 clusters). Formatting aligns the
  // data area to the storage's block size, 4096 sectors, so even FAT12
  // needs some 16 MiB; the sectors it leaves zero cost nothing here.
  const struct {
    const char* name;
    // The type follows from the cluster count. With the data area at sector 4096 and one sector
    // per cluster, 1904, 7904 and 67904 remain: below 4085 is FAT12, above 65524 is FAT32, and
    // FAT16 lies between. Changing a size can change the type.
    uint32_t sectors;
  } volumes[] = {{"fat12", 6000}, {"fat16", 12000}, {"fat32", 72000}};
  for (const auto& v : volumes) {
    const std::string image = volume(v.sectors);
    put("fat", v.name, image);
    // Both targets mount their input through fuzz::with_volume, so one image serves as a seed for
    // each.
    put("fat_tree", v.name, image);
  }
}

// ------------------------------------------------------- path tracer scenes

// OBJ text, a NUL, then the MTL text every "mtllib" line is served.
void obj_scene_seeds() {
  const std::string mtl =
      "newmtl paint\nKd 0.5 0.1 0.1\nKs 1 1 1\nPr 0.2\nPm 0.9\n"
      "newmtl lamp\nKe 12 11 10\n"
      "newmtl glass\nNi 1.5\nTf 0.9 0.9 0.9\n";
  // The NUL is added as a separate string because inside the literal it would end the text there,
  // and the target would find no MTL part after the split.
  put("obj_scene", "quad",
      "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
      "usemtl paint\nf 1/1/1 2/2/1 3/2/1 4/1/1\n" + std::string(1, '\0') + mtl);
  // Negative indices count back from the latest vertex. With six vertices, -1 -2 -3 means 6 5 4,
  // and -4 -5 -6 -1 means 3 2 1 6. The faces have six, three and four corners and carry no texture
  // or normal indices.
  put("obj_scene", "polygons",
      "mtllib a.mtl\nv 0 0 0\nv 2 0 0\nv 3 1 0\nv 2 2 1\nv 0 2 1\nv -1 1 0\n"
      "usemtl lamp\nf 1 2 3 4 5 6\nusemtl glass\nf -1 -2 -3\nf -4 -5 -6 -1\n" + std::string(1, '\0') + mtl);
}


// ------------------------------------------------------ result documents

// fuzz/result_document_fuzzer.cc: a form byte (0 JSON, 1 binary), then the
// file as a save writes it.
void result_document_seeds() {
  const std::pair<const char*, veltrix::BenchmarkDocument*> documents[] = {
      {"cpu", veltrix::test_documents::full_cpu_document()},
      {"gpu", veltrix::test_documents::full_gpu_document()},
      {"endurance", veltrix::test_documents::full_endurance_document()}};
  for (const auto& [name, document] : documents) {
    // The zero byte is built with a count since the literal "\0" would convert to an empty string
    // and the form byte would be lost.
    put("result_document", std::string(name) + ".json", std::string(1, '\0') + document->to_json());
    put("result_document", std::string(name) + ".bin", std::string(1, '\1') + document->to_pickle());
    // Released only after both forms are written, since each is produced from the same document.
    document->release();
  }
}

// --------------------------------------------------------------- road maps

// fuzz/road_map_fuzzer.cc: a form byte (0 binary, 1 JSON), then the file.
void road_map_seeds() {
  // Each edge_offset is the sum of the edge counts before it: 0, 2, 3, 5 for counts 2, 1, 2, 0,
  // and the total equals edge_count. Reading edges as running from their owner to in_node, the way
  // from node 0 to node 3 costs 5 + 7 + 0 = 12 through node 1, against 150 directly through node
  // 2.
  const std::string json =
      "{\"node_count\": 4, \"edge_count\": 5, \"nodes\": ["
      "{\"osm_id\": 10, \"latitude\": 0.0, \"longitude\": 0.0, \"edge_offset\": 0, \"edge_count\": 2},"
      "{\"osm_id\": 11, \"latitude\": 0.5, \"longitude\": 0.1, \"edge_offset\": 2, \"edge_count\": 1},"
      "{\"osm_id\": 12, \"latitude\": 1.0, \"longitude\": -0.5, \"edge_offset\": 3, \"edge_count\": 2},"
      "{\"osm_id\": 13, \"latitude\": -1.0, \"longitude\": 2.0, \"edge_offset\": 5, \"edge_count\": 0}],"
      " \"edges\": [{\"in_node\": 1, \"weight\": 5}, {\"in_node\": 2, \"weight\": 150},"
      " {\"in_node\": 2, \"weight\": 7}, {\"in_node\": 3, \"weight\": 0}, {\"in_node\": 0, \"weight\": 1}]}";
  put("road_map", "small.json", "\1" + json);
  // The binary seed is written from the map just read, so both forms describe the same graph and a
  // mistake in the JSON text shows up here.
  const std::shared_ptr<veltrix::navigation::Map> map = veltrix::navigation::map_encoder::read_json(json);
  require(map != nullptr, "the road map seed does not read");
  put("road_map", "small.bin", std::string(1, '\0') + veltrix::navigation::map_encoder::write_binary(map));
}

// -------------------------------------------------------------------- IVF

// A short AV1 clip of `frames` frames in an IVF file, from libaom's encoder.
std::string av1_clip(int width, int height, int frames) {
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t cfg;
  // Loads the defaults first; the fields set below must come after this call or they would be
  // overwritten.
  require(aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_REALTIME) == AOM_CODEC_OK, "aom config");
  cfg.g_w = width;
  cfg.g_h = height;
  // One tick is one frame at 30 per second, so the frame index can serve as the timestamp. The
  // rate and scale in the IVF header below say the same.
  cfg.g_timebase = {1, 30};
  cfg.rc_target_bitrate = 100;
  // No look-ahead, so the encoder does not hold frames back, and a single thread keeps the output
  // independent of scheduling.
  cfg.g_lag_in_frames = 0;
  cfg.g_threads = 1;
  aom_codec_ctx_t codec;
  require(aom_codec_enc_init(&codec, iface, &cfg, 0) == AOM_CODEC_OK, "aom encoder");
  aom_codec_control(&codec, AOME_SET_CPUUSED, 10);
  aom_image_t image;
  require(aom_img_alloc(&image, AOM_IMG_FMT_I420, width, height, 1) != nullptr, "aom image");
  base::IVFStreamInfo info;
  // Copies four characters without the terminating NUL.
  std::memcpy(info.fourcc, "AV01", 4);
  info.width = static_cast<uint16_t>(width);
  info.height = static_cast<uint16_t>(height);
  info.rate = 30;
  info.scale = 1;
  base::IVFMemoryFile file(info, 1 << 20);
  // Run after each encode call, because the packets belong to the codec and last only until it is
  // used again. The iterator starts at null to begin a new list, and packets that are not frames
  // are skipped.
  auto drain = [&] {
    aom_codec_iter_t iterator = nullptr;
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec, &iterator))
      if (packet->kind == AOM_CODEC_CX_FRAME_PKT)
        file.write_frame(packet->data.frame.buf, static_cast<uint32_t>(packet->data.frame.sz),
                         static_cast<uint64_t>(packet->data.frame.pts));
  };
  for (int f = 0; f < frames; ++f) {
    for (int plane = 0; plane < 3; ++plane) {
      // I420 stores the two chroma planes at half size, rounded up so that an odd edge still has a
      // sample: 1280x720 gives 640x360.
      const int w = plane == 0 ? width : (width + 1) / 2, h = plane == 0 ? height : (height + 1) / 2;
      // Rows are addressed by the stride, which may be larger than the visible width. The pattern
      // shifts by 8 per frame, so later frames differ from the first, and values above 255 wrap in
      // the cast.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          image.planes[plane][y * image.stride[plane] + x] =
              static_cast<unsigned char>((x + y + 8 * f) * (plane + 1));
    }
    require(aom_codec_encode(&codec, &image, f, 1, 0) == AOM_CODEC_OK, "aom encode");
    drain();
  }
  // A null image asks the encoder to finish; the drain after it collects frames that were still
  // pending.
  require(aom_codec_encode(&codec, nullptr, -1, 1, 0) == AOM_CODEC_OK, "aom flush");
  drain();
  aom_img_free(&image);
  aom_codec_destroy(&codec);
  // Comes last because an IVF header states the number of frames, which is known only now.
  file.write_header();
  return std::string(reinterpret_cast<const char*>(file.data()), file.size());
}

// fuzz/ivf_fuzzer.cc: the stream itself. The player takes 1280x720 only;
// the small clip reaches the size check.
void ivf_seeds() {
  put("ivf", "720p.ivf", av1_clip(1280, 720, 2));
  put("ivf", "small.ivf", av1_clip(64, 48, 3));
}

// ------------------------------------------------- JSON files of the runs

void optimizer_cache_seeds() {
  // Includes a "fuzz" entry because that is the workload name the target sets before loading; it
  // is empty, while its neighbours hold sizes up to the largest 32-bit signed value.
  put("optimizer_cache", "two-apis.json",
      "{\n  \"CUDA\": {\n    \"w\": {\n      \"k\": [1, 1, 1]\n    }\n  },\n  \"OpenCL\": {\n"
      "    \"Photo Filter\": {\n      \"blur\": [16, 8, 1],\n      \"sharpen\": [2147483647, 1, 1]\n"
      "    },\n    \"fuzz\": {}\n  }\n}");
}

// fuzz/mustache_fuzzer.cc: an escaping byte (0 none, 1 HTML), then the
// template; the names are those of the target's context.
void mustache_seeds() {
  // The context's name contains markup characters, so the double and triple braces give different
  // text under HTML escaping. The sections run over a list, one element of it, a nested record, a
  // zero, an empty list and a name that is not set.
  put("mustache", "every-tag",
      "\1<h1>{{name}} {{{name}}}</h1>{{$result_title}}{{#rows}}<p>{{name}}={{value}} {{score}}</p>"
      "{{/rows}}{{^missing}}none{{/missing}}{{#rows[1]}}{{name}}{{/rows}}{{#nested}}{{title}}"
      "{{#rows}}x{{/rows}}{{/nested}}{{#zero}}{{ratio}}{{/zero}}{{^empty}}never{{/empty}}");
  put("mustache", "plain", std::string(1, '\0') + "{{#empty}}{{name}}{{/empty}}{{score}}");
}

void upload_reply_seeds() {
  put("upload_reply", "reply.json", "{\"id\": 1234567, \"key\": 89}");
  // Same two fields in the other order, with an additional one, and with the key at the largest
  // 32-bit signed value.
  put("upload_reply", "extra.json", "{\"key\": 2147483647, \"id\": 0, \"url\": \"x\"}");
}

// fuzz/command_line_fuzzer.cc: a program byte (0 worker, 2 worker with a
// GPU, 1 launcher), then the arguments, each ended by a NUL.
std::string arguments(char program, const std::vector<std::string>& words) {
  std::string out(1, program);
  // The NUL goes between words, not after the last, which ends with the input: "a" and "b" give
  // the program byte, a, NUL, b. An empty word shows up as two NULs in a row.
  for (size_t i = 0; i < words.size(); ++i) out += (i == 0 ? "" : std::string(1, '\0')) + words[i];
  return out;
}

void command_line_seeds() {
  put("command_line", "worker-run",
      arguments('\0', {"--section", "1-2", "--workload", "101,201-203", "--iterations", "3",
                       "--save", "r.json", "--workload-gap", "10", "--quiet"}));
  // Mixes the two spellings of an option's value, as a separate word and after an equals sign.
  put("command_line", "worker-gpu",
      arguments('\2', {"--gpu", "opencl", "--gpu-platform-id", "0", "--gpu-device-id", "1",
                       "--export-html=a.html", "--no-upload", "--workers=4"}));
  put("command_line", "worker-load",
      arguments('\0', {"--load", "result.json", "--upload", "--browser", "127.0.0.1:8080",
                       "--username", "u", "--password", "p", "--use-http"}));
  // Repeats one option with a normal, an empty and an equals-sign value, then ends with a bare
  // "--".
  put("command_line", "launcher",
      arguments('\1', {"--arch", "x86_64", "--section", "2", "--arch", "", "--arch=avx2", "--"}));
}

// fuzz/side_files_fuzzer.cc: a reader byte, then the file.
void side_files_seeds() {
  // The byte in front numbers the readers from 0 to 5 across these seeds; zero needs the counted
  // constructor because a literal would stop at it.
  put("side_files", "edit-program.json",
      std::string(1, '\0') +
          "{\"filename\": \"a.jpeg\", \"operations\": [{\"type\": \"crop\", \"position\": [2, 1],"
          " \"size\": [16, 12]}, {\"type\": \"rotate\", \"angle\": 12.5}, {\"type\": \"scale\","
          " \"factor\": 1.5}, {\"type\": \"brightness\", \"factor\": 1.2}, {\"type\": \"blur\","
          " \"sigma\": 1.5}, {\"type\": \"sharpen\"}, {\"type\": \"composite\", \"filename\": \"c.png\","
          " \"position\": [1, 1]}, {\"type\": \"blend\", \"mode\": \"screen\", \"color-mode\":"
          " \"background\", \"color\": [0.1, 0.2, 0.3, 0.4]}, {\"type\": \"manual-levels\","
          " \"black_point\": [0.1, 0.1, 0.1], \"white_point\": [0.9, 0.9, 0.9]},"
          " {\"type\": \"brannan\"}, {\"type\": \"grayscale\"}]}");
  put("side_files", "labels.json", "\1{\"labels\": [\"person\", \"bicycle\", \"\"]}");
  // The second row has five numbers where the first has four, so the rows disagree in length.
  put("side_files", "anchors.json", "\2[[0.1, 0.2, 0.3, 0.4], [0, 0, 1, 1, 5]]");
  put("side_files", "vocabulary.json", "\3{\"tokens\": [\"!\", \" the\", \"\\u00e9\"]}");
  // The six data values match the two sizes: 4 / 2 + 1 = 3 frequency bins for each of 2 bands.
  put("side_files", "filters.json", "\4{\"n_fft\": 4, \"n_mel\": 2, \"data\": [0, 0.5, 1, 0.25, 0, 1]}");
  // Holds two documents split by a NUL: an object that lists techniques per operation, then an
  // array of edit programs. The operation types used in the second are keys of the first, so a
  // rename must be made in both.
  put("side_files", "photo-filter.json",
      std::string(1, '\5') +
          "{\"gaussian blur\": [{\"technique\": \"horizontal convolution\"}, {\"technique\": "
          "\"vertical convolution\"}], \"sharpen\": [{\"technique\": \"2D convolution\"}],"
          " \"brightness\": [{\"technique\": \"pixel filter\"}], \"levels\": [{\"technique\":"
          " \"color histogram normalization\"}], \"manual-levels\": [{\"technique\": \"manual "
          "normalization\"}], \"blend\": [{\"technique\": \"blend\"}], \"horizontal motion blur\":"
          " [{\"technique\": \"horizontal convolution\"}], \"brannan\": [{\"technique\": \"pixel "
          "filter\", \"filter-matrix\": [{\"type\": \"sepia\", \"factor\": 0.5}, {\"type\": "
          "\"contrast\", \"factor\": 1.4}]}, {\"technique\": \"blend\", \"mode\": \"lighten\","
          " \"color-mode\": \"background\", \"color\": [0.63, 0.17, 0.78, 0.31]}]}" +
          std::string(1, '\0') +
          "[{\"filename\": \"a.jpeg\", \"operations\": [{\"type\": \"levels\"}, {\"type\": "
          "\"gaussian blur\", \"sigma\": 1.0}, {\"type\": \"brannan\"}]}, {\"filename\": \"b.jpeg\","
          " \"operations\": [{\"type\": \"sharpen\"}, {\"type\": \"horizontal motion blur\", "
          "\"kernel dim\": 5}, {\"type\": \"brightness\", \"factor\": 1.1}, {\"type\": "
          "\"manual-levels\", \"black-point\": [0.1, 0.05, 0.0], \"white-point\": [0.9, 1.0, 0.8]},"
          " {\"type\": \"blend\", \"mode\": \"hard-light\", \"color-mode\": \"background\","
          " \"color\": [0.3, 0.6, 0.9, 0.4]}]}]");
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seeds <source tree> <output directory>\n";
    return 2;
  }
  const stdfs::path source = argv[1];
  // Must be set before the calls below, which otherwise do not depend on one another's order.
  g_out = argv[2];
  try {
    archive_seeds(source);
    pickle_seeds();
    dng_seeds();
    png_seeds();
    jpeg_seeds();
    jpegxl_seeds();
    wav_seeds();
    mp3_seeds(source);
    opus_seeds();
    json_seeds(source);
    string_table_seeds(source);
    scene_xml_seeds(source);
    fat_seeds();
    obj_scene_seeds();
    result_document_seeds();
    road_map_seeds();
    ivf_seeds();
    optimizer_cache_seeds();
    mustache_seeds();
    upload_reply_seeds();
    command_line_seeds();
    side_files_seeds();
  } catch (const std::exception& e) {
    // Reports the first failure and skips the remaining targets; status 1 sets this apart from the
    // 2 returned for wrong usage.
    std::cerr << "fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
