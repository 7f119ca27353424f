/*
 * Decodes a video clip to count its pictures, then transcribes the sound track by passing it
 * through Opus decoding, resampling, scaling to floats, a log-mel spectrogram and a TensorFlow
 * Lite model. The constructor loads the assets and parses the two JSON tables, and initialize
 * builds the network that the worker fills and runs, so it must come before the first worker call.
 * The static helpers work on their arguments alone. Between iterations, reset clears the
 * transcript, to which the worker appends.
 */
#include "veltrix/workload/cpu/video_player_workload.h"

#include <aom/aom_decoder.h>
#include <aom/aomdx.h>

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/asset_path.h"
#include "base/audio/opus_codec.h"
#include "base/audio/resample.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/timer.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"

namespace veltrix {
namespace {

constexpr char kModelPath[] = "/workload/cpu/video-player/whisper-tiny.en.450.tflite";
constexpr char kAudioPath[] = "/workload/cpu/video-player/video-player-audio.opus";
constexpr char kVideoPath[] = "/workload/cpu/video-player/video-player.ivf";
constexpr char kFiltersPath[] = "/workload/cpu/video-player/whisper-filters.json";
constexpr char kVocabularyPath[] = "/workload/cpu/video-player/whisper-vocab.json";
constexpr size_t kIvfFileHeader = 32;
// The first four bytes hold the size of the frame data, and the other eight hold its time stamp,
// which is skipped here.
constexpr size_t kIvfFrameHeader = 12;
constexpr size_t kTranscriptRoom = 10240;

// Bytes 10 27 00 00 (hex) give 0x2710, or 10000. Each byte is widened to unsigned before shifting,
// since a top byte of 128 or more shifted by 24 would not fit a signed int.
uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Closes the decoder however the walk ends.
struct DecoderGuard {
  // Not owned: the context must be initialised before the guard is created and must outlive it.
  aom_codec_ctx_t* codec;
  ~DecoderGuard() { aom_codec_destroy(codec); }
};

}  // namespace

VideoPlayerWorkload::VideoPlayerWorkload(int section, const WorkloadOptions* options)
    : CPUWorkload(section, options) {
  // These three assets are held as members because initialize and worker read their bytes later.
  // The two JSON files below are needed only while they are parsed.
  model_asset_ = asset_cache_.find(base::AssetPath(kModelPath));
  audio_asset_ = asset_cache_.find(base::AssetPath(kAudioPath));
  video_asset_ = asset_cache_.find(base::AssetPath(kVideoPath));

  filters_ = read_filters(asset_cache_.find(base::AssetPath(kFiltersPath))->string());
  vocabulary_ = read_vocabulary(asset_cache_.find(base::AssetPath(kVocabularyPath))->string());
}

WhisperFilters VideoPlayerWorkload::read_filters(const std::string& text) {
  const json::Value filters = json::parse(text);
  const json::Value data = filters["data"];
  WhisperFilters out;
  out.n_fft = filters["n_fft"].get<int>();
  out.n_mel = filters["n_mel"].get<int>();
  out.data.resize(data.size());
  for (size_t i = 0; i < data.size(); ++i) out.data[i] = data[i].get<float>();
  return out;
}

WhisperVocabulary VideoPlayerWorkload::read_vocabulary(const std::string& text) {
  const json::Value vocabulary = json::parse(text);
  const json::Value tokens = vocabulary["tokens"];
  // Read once, so that the loop skips logging the whole vocabulary when informational messages are
  // off.
  const bool log_tokens = logging::GetMinLogLevel() <= logging::LOG_INFO;
  WhisperVocabulary out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const int32_t id = static_cast<int32_t>(i);
    // The position in the array is the identifier, so reordering the file would change the
    // transcript.
    out.id_to_token[id] = tokens[i].get<std::string>();
    if (log_tokens) LOG(INFO) << i << " " << out.id_to_token[id];
  }
  return out;
}

VideoPlayerWorkload::~VideoPlayerWorkload() = default;

void VideoPlayerWorkload::initialize() {
  // The order is fixed by the dependencies: the backend is built on the network, and the
  // interpreter on both. All three pointers are null until this runs.
  network_ = ml::parse_tflite(model_asset_->data, model_asset_->length);
  backend_ = std::make_shared<ml::cpu::CPUBackend>(network_);
  interpreter_ = std::make_shared<ml::Interpreter>(network_, backend_);
  interpreter_->prepare();
}

void VideoPlayerWorkload::reset() {
  // Without this, a second iteration would add its text to that of the first.
  transcript_.clear();
  transcript_.reserve(kTranscriptRoom);
  frames_ = 0;
  tokens_ = 0;
}

int VideoPlayerWorkload::decode_ivf(const uint8_t* bytes, size_t length) {
  aom_codec_iface_t* decoder = aom_codec_av1_dx();
  VELTRIX_CHECK(decoder != nullptr);
  aom_codec_ctx_t codec;
  aom_codec_err_t error_code = aom_codec_dec_init(&codec, decoder, nullptr, 0);
  VELTRIX_CHECK(error_code == aom_codec_err_t::AOM_CODEC_OK);
  DecoderGuard guard{&codec};

  int frames = 0;
  // Even an empty stream opens the decoder first; the guard closes it on this return too.
  if (length <= kIvfFileHeader) return frames;
  for (size_t offset = kIvfFileHeader; offset < length;) {
    // The frame header and the data it announces must lie inside the file.
    const uint64_t header_end = uint64_t{offset} + kIvfFrameHeader;
    // When the header does not fit, nothing is read and size is 0, so header_end alone fails the
    // check below. With length 40 and offset 32, header_end is 44 and the check throws. The sums
    // are 64-bit, so a size near 2^32 cannot wrap around and pass.
    const uint32_t size = header_end <= length ? read_le32(bytes + offset) : 0;
    const uint64_t frame_end = header_end + size;
    VELTRIX_CHECK(frame_end <= length);
    error_code = aom_codec_decode(&codec, bytes + header_end, size, nullptr);
    VELTRIX_CHECK(error_code == aom_codec_err_t::AOM_CODEC_OK);
    // A fresh iterator is needed for each chunk. One chunk may give no picture or several, so the
    // result counts pictures rather than IVF frames.
    aom_codec_iter_t iterator = nullptr;
    while (aom_image_t* img = aom_codec_get_frame(&codec, &iterator)) {
      VELTRIX_CHECK(img->d_w == 1280);
      VELTRIX_CHECK(img->d_h == 720);
      ++frames;
    }
    // The loop has no step of its own. Advancing by at least the 12 header bytes guarantees
    // progress even for a frame of size 0.
    offset = static_cast<size_t>(frame_end);
  }
  return frames;
}

int VideoPlayerWorkload::append_tokens(const int32_t* ids, int count,
                                       const WhisperVocabulary& vocabulary,
                                       std::string& transcript) {
  int appended = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t id = ids[i];
    // For the identifiers 50257, 50362, 5, 6, 50256, 7 the first two are skipped, the texts of 5
    // and 6 are appended, 50256 ends the loop and the result is 2.
    if (id == vocabulary.token_sot || id == vocabulary.token_not) continue;
    if (id == vocabulary.token_eot) break;
    // If the lookup throws, the text appended so far stays in the transcript.
    transcript += vocabulary.id_to_token.at(id);
    ++appended;
  }
  return appended;
}

void VideoPlayerWorkload::worker() {
  base::Timer timer;
  timer.start();
  frames_ = decode_ivf(video_asset_->data, video_asset_->length);
  LOG(INFO) << fmt::format("Video decode runtime {:.4f}s", timer.elapsed());

  timer.start();
  base::OpusCodec::decode(audio_asset_->data, audio_asset_->length, decoded_audio_);
  base::resample(decoded_audio_, kWhisperSampleRate, resampled_audio_);
  // The float buffer takes the sample count, rate and channels of the resampled sound, so the loop
  // below can go through both by the same index.
  normalized_audio_.reset(resampled_audio_.size, resampled_audio_.sample_rate,
                          resampled_audio_.channels);
  // Dividing by 32768 maps the 16-bit range into -1 up to just below 1; a sample of 16384 becomes
  // 0.5.
  for (int32_t i = 0; i < resampled_audio_.size; ++i)
    normalized_audio_.data[i] = static_cast<float>(resampled_audio_.data[i]) * (1.0f / 32768.0f);
  VELTRIX_CHECK(resampled_audio_.frames() == normalized_audio_.frames());
  LOG(INFO) << fmt::format("Audio decode runtime {:.4f}s", timer.elapsed());

  timer.start();
  WhisperMel mel;
  const bool result = log_mel_spectrogram(normalized_audio_.data, normalized_audio_.size, threads(),
                                          filters_, mel, true);
  VELTRIX_CHECK(result);
  LOG(INFO) << fmt::format("PCM to MEL runtime {:.4f}s", timer.elapsed());

  timer.start();
  // Points at the network's own input tensor, so the copy below is what hands the spectrogram to
  // the interpreter.
  ml::Tensor* input = network_->input(0, 0);
  const std::vector<int>& input_shape = input->shape();
  VELTRIX_CHECK(input_shape.size() == 3);
  VELTRIX_CHECK(input_shape[0] == 1);
  VELTRIX_CHECK(input_shape[1] == mel.n_mel);
  VELTRIX_CHECK(input_shape[2] == mel.n_len);
  const size_t input_size = static_cast<size_t>(input->elements());
  // The shape checks compare only the dimensions mel reports. This one ties the real length of its
  // data to the tensor, so the copy neither reads nor writes past an end.
  ML_CHECK(mel.data.size() == input_size);
  // The spectrogram is copied as floats; a tensor of narrower elements
  // would be overrun.
  VELTRIX_CHECK(input->type() == ml::kTensorF32);
  std::memcpy(input->data<float>(), mel.data.data(), input_size * sizeof(float));
  // Results are left in the network's output tensors, which are read next.
  interpreter_->run(nullptr);
  const std::vector<ml::Tensor*> model_outputs = network_->outputs(0);
  VELTRIX_CHECK(model_outputs.size() == 1);
  const ml::Tensor* output = model_outputs[0];
  // append_tokens is told to read this many identifiers, so the tensor must hold exactly as many.
  // The text usually ends earlier, at the end-of-text token.
  VELTRIX_CHECK(output->elements() == kWhisperOutputSize);
  // The identifiers are read as int32; another element type would be
  // misread.
  VELTRIX_CHECK(output->type() == ml::kTensorI32);
  tokens_ = append_tokens(output->data<int32_t>(), kWhisperOutputSize, vocabulary_, transcript_);
  LOG(INFO) << fmt::format("Whisper runtime {:.4f}s", timer.elapsed());
  LOG(INFO) << transcript_;
  LOG(INFO) << tokens_ << " tokens";
}

}  // namespace veltrix
