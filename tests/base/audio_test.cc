/*
 * Checks how the audio container manages its sample buffer: when reset and append keep the
 * allocation and when they replace it, and what copies and moves do with it. size counts the
 * samples in use over all channels, capacity the samples there is room for, and frames() is size
 * divided by the channels. Buffer addresses are compared throughout, since equal contents would
 * not reveal a needless reallocation or a shared buffer.
 */
#include "base/audio.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(AudioTest, DefaultIsEmptyWithoutBuffer) {
  base::Audio<short> audio;
  EXPECT_EQ(audio.size, 0);
  EXPECT_EQ(audio.capacity, 0);
  EXPECT_EQ(audio.sample_rate, 0);
  EXPECT_EQ(audio.channels, 0);
  EXPECT_EQ(audio.data, nullptr);
  EXPECT_EQ(audio.frames(), 0);
}

TEST(AudioTest, ResetKeepsBufferOnlyWhenSizeIsUnchanged) {
  base::Audio<short> audio;
  audio.reset(6, 44100, 2);
  ASSERT_NE(audio.data, nullptr);
  EXPECT_EQ(audio.capacity, 6);
  EXPECT_EQ(audio.frames(), 3);
  audio.data[5] = 1234;
  short* buffer = audio.data;

  audio.reset(6, 16000, 1);  // same size: same buffer and samples, new format
  EXPECT_EQ(audio.data, buffer);
  EXPECT_EQ(audio.data[5], 1234);
  EXPECT_EQ(audio.sample_rate, 16000);
  EXPECT_EQ(audio.channels, 1);

  audio.reset(0, 48000, 2);  // a buffer even for no samples
  EXPECT_NE(audio.data, nullptr);
  EXPECT_EQ(audio.size, 0);
  EXPECT_EQ(audio.capacity, 0);
  EXPECT_EQ(audio.sample_rate, 48000);
}

TEST(AudioTest, AppendGrowsToExactlyTheNeededSize) {
  base::Audio<short> audio;
  audio.reset(0, 48000, 2);
  const short first[] = {1, 2, 3, 4};
  const short second[] = {5, 6};
  audio.append(first, 4);
  EXPECT_EQ(audio.capacity, 4);
  audio.append(second, 2);
  EXPECT_EQ(audio.size, 6);
  EXPECT_EQ(audio.capacity, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(audio.data[i], i + 1);

  audio.reset(6, 48000, 2);  // equal size: room stays, nothing is reallocated
  // Lowering size by hand leaves room for 4 of the 6 samples. The append then needs 2 + 2 = 4,
  // fits, and writes at indexes 2 and 3.
  audio.size = 2;
  short* buffer = audio.data;
  audio.append(second, 2);
  EXPECT_EQ(audio.data, buffer);
  EXPECT_EQ(audio.capacity, 6);
  EXPECT_EQ(audio.data[3], 6);
}

TEST(AudioTest, CopiesOwnBuffersOfTheSourceCapacity) {
  base::Audio<float> source;
  source.reset(8, 22050, 2);
  for (int i = 0; i < 8; ++i) source.data[i] = 0.5f * i;
  // With size and capacity different, a copy that allocated only the samples in use would show a
  // capacity of 5 instead of 8.
  source.size = 5;  // fewer samples than room

  base::Audio<float> copy(source);
  base::Audio<float> assigned;
  assigned.reset(3, 8000, 1);
  assigned = source;
  for (const base::Audio<float>* a : {&copy, &assigned}) {
    EXPECT_NE(a->data, source.data);
    EXPECT_EQ(a->size, 5);
    EXPECT_EQ(a->capacity, 8);
    EXPECT_EQ(a->sample_rate, 22050);
    EXPECT_EQ(a->channels, 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a->data[i], 0.5f * i);
  }
  copy.data[0] = 99;
  EXPECT_EQ(source.data[0], 0);

  assigned = static_cast<const base::Audio<float>&>(assigned);  // self-assignment
  // An assignment that released its own buffer before copying would lose this sample, 0.5 * 4 = 2.
  EXPECT_EQ(assigned.data[4], 2.0f);

  base::Audio<float> empty_copy{base::Audio<float>()};
  EXPECT_EQ(empty_copy.data, nullptr);
}

TEST(AudioTest, MoveLeavesSourceEmpty) {
  base::Audio<short> source;
  source.reset(4, 48000, 1);
  short* buffer = source.data;
  base::Audio<short> moved(std::move(source));
  EXPECT_EQ(moved.data, buffer);
  EXPECT_EQ(source.data, nullptr);
  EXPECT_EQ(source.size, 0);

  base::Audio<short> target;
  target.reset(2, 8000, 1);
  // target already owns a 2-sample buffer, so the move must replace a buffer and not just fill an
  // empty object.
  target = std::move(moved);
  EXPECT_EQ(target.data, buffer);
  EXPECT_EQ(target.size, 4);
  EXPECT_EQ(moved.data, nullptr);
}

}  // namespace
