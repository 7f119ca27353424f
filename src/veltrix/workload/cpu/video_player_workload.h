// Workload 703: a video player with speech transcription. Every iteration
// decodes an AV1 clip held in an IVF file, decodes the clip's Opus sound
// track, resamples it to 16 kHz, turns it into a log-mel spectrogram and
// runs a speech-recognition model whose token identifiers become text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/asset.h"
#include "base/audio.h"
#include "veltrix/workload/cpu/log_mel_spectrogram.h"
#include "veltrix/workload/cpu_workload.h"

namespace ml {
class Backend;
class Interpreter;
class Network;
}  // namespace ml

namespace veltrix {

// The recogniser's vocabulary: token text by identifier, and the special
// identifiers (only end of text, start of transcript and no time stamps
// take part in decoding).
struct WhisperVocabulary {
  int32_t n_vocab = 51864;
  std::unordered_map<std::string, int32_t> token_to_id;
  std::map<int32_t, std::string> id_to_token;
  int32_t token_eot = 50256;
  int32_t token_sot = 50257;
  int32_t token_translate = 50357;
  int32_t token_transcribe = 50358;
  int32_t token_solm = 50359;
  int32_t token_prev = 50360;
  int32_t token_nosp = 50361;
  int32_t token_not = 50362;
  int32_t token_beg = 50363;
};

class VideoPlayerWorkload : public CPUWorkload {
 public:
  static constexpr int kWhisperOutputSize = 451;
  static constexpr int kFrameWidth = 1280;
  static constexpr int kFrameHeight = 720;

  // Looks up the model, sound track and clip, and reads the filter bank
  // and the vocabulary. Missing assets and malformed JSON throw from their
  // readers.
  VideoPlayerWorkload(int section, const WorkloadOptions* options);
  ~VideoPlayerWorkload() override;

  int id() const override { return 703; }
  int unit() const override { return 12; }  // frames

  // Parses the model and prepares the inference engine on the CPU.
  void initialize() override;
  // Empties the transcript (keeping room for 10240 characters) and zeroes
  // the counters.
  void reset() override;
  // Video decode, sound decode and resampling, spectrogram, inference and
  // token decoding; failed checks throw veltrix::CheckException (the
  // model's input size ml::CheckException).
  void worker() override;
  uint64_t work() const override { return frames_ < 0 ? 0 : static_cast<uint64_t>(frames_); }
  bool validate() override { return true; }
  void write_outputs() override {}
  void finalize() override {}

  // The filter bank file: {"n_fft": int, "n_mel": int, "data": [numbers]}.
  // Malformed text and mistyped members throw json::Value's errors.
  static WhisperFilters read_filters(const std::string& text);
  // The vocabulary file: {"tokens": [strings]}, token i having identifier i;
  // the special identifiers keep their defaults. Malformed text and
  // mistyped members throw json::Value's errors.
  static WhisperVocabulary read_vocabulary(const std::string& text);

  // Decodes every frame of an IVF stream of AV1 and returns their count;
  // each picture must be 1280x720 ("img->d_w == 1280", "img->d_h == 720").
  // A stream of 32 bytes or less holds no frame; a frame whose header or
  // data would run past `length` fails "frame_end <= length".
  static int decode_ivf(const uint8_t* bytes, size_t length);
  // Appends the text of `ids` to `transcript` in order, skipping start of
  // transcript and no time stamps and stopping at end of text; returns the
  // tokens appended. An identifier the vocabulary lacks throws
  // std::out_of_range ("map::at").
  static int append_tokens(const int32_t* ids, int count, const WhisperVocabulary& vocabulary,
                           std::string& transcript);

  const std::string& transcript() const { return transcript_; }
  int32_t tokens() const { return tokens_; }
  int32_t frames() const { return frames_; }
  const WhisperFilters& filters() const { return filters_; }
  const WhisperVocabulary& vocabulary() const { return vocabulary_; }
  const base::Audio<float>& normalized_audio() const { return normalized_audio_; }

 private:
  std::shared_ptr<base::Asset> audio_asset_;
  std::shared_ptr<base::Asset> video_asset_;
  WhisperFilters filters_;
  WhisperVocabulary vocabulary_;
  base::Audio<short> decoded_audio_;
  base::Audio<short> resampled_audio_;
  base::Audio<float> normalized_audio_;
  std::string transcript_;
  std::shared_ptr<base::Asset> model_asset_;
  std::shared_ptr<ml::Network> network_;
  std::shared_ptr<ml::Backend> backend_;
  std::shared_ptr<ml::Interpreter> interpreter_;
  int32_t frames_ = 0;
  int32_t tokens_ = 0;
};

}  // namespace veltrix
