// Reading channel data: demultiplexing, the one-sweep cache, short sweeps,
// scaling and time conversion.
#include "abf_support.h"

#include "abf/abf_internal.h"
#include "platform/file.h"

#include <gtest/gtest.h>

namespace {

// raw = 1000 x channel + sweep x 100 + index mod 100: each sample names its source.
double Marked(void *, int channel, unsigned sweep, uint64_t index)
{
    // Sweeps count from 1, so sample 1 of channel 3 in sweep 2 is 3000 + 200 + 1 = 3201. Sweep
    // numbers have to stay below 10, or they would carry into the channel's digits.
    return 1000.0 * channel + 100.0 * sweep + (double)(index % 100);
}

// The sequence gives the order in which channels are sampled, and its length gives the channel
// count. Its numbers are used as indexes into the channel table, so the settings belong to the
// channel number and not to its position.
AbfGenSpec MarkedSpec(int mode, std::vector<int> sequence)
{
    AbfGenSpec gen;
    AbfGenInitSpec(&gen);
    gen.operationMode = mode;
    gen.channelCount = (int)sequence.size();
    for (size_t i = 0; i < sequence.size(); i++) {
        gen.samplingSequence[i] = sequence[i];
        gen.channels[sequence[i]].trace = ABFGEN_TRACE_CUSTOM;
    }
    gen.customSample = Marked;
    gen.customIsRaw = 1;
    gen.samplesPerSweep = 300;
    gen.sweepCount = 3;
    gen.synchArray = mode != ABF_MODE_GAPFREE;
    return gen;
}

TEST(AbfReadTest, ChannelsArePickedOutByTheirPositionInTheSequence)
{
    // Sampling channel 3 before channel 0 makes number and position differ, so code that mixes up
    // the two picks the wrong samples.
    OpenedFile f(Generate(MarkedSpec(ABF_MODE_EPISODIC, {3, 0}), "sequence30.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    unsigned position = 9;
    EXPECT_TRUE(AbfFindChannelPosition(&f.header, 3, &position));
    EXPECT_EQ(0u, position);
    EXPECT_TRUE(AbfFindChannelPosition(&f.header, 0, &position));
    EXPECT_EQ(1u, position);
    EXPECT_FALSE(AbfFindChannelPosition(&f.header, 1, &position));
    // A failed search does not leave the last result in place: the position goes from 1 back to 0.
    // Callers must therefore look at the return value, as 0 is also a valid position.
    EXPECT_EQ(0u, position);

    // A raw sweep holds both channels interleaved, 2 x 300 samples: channel 3 at the even places
    // and channel 0 at the odd ones.
    std::vector<int16_t> raw(600);
    unsigned samples = 0;
    ASSERT_TRUE(AbfReadSweepRaw(f.fileNumber, &f.header, 2, raw.data(), &samples, nullptr));
    EXPECT_EQ(600u, samples);
    EXPECT_EQ(3200, raw[0]);
    EXPECT_EQ(200, raw[1]);
    EXPECT_EQ(3201, raw[2]);

    struct Row {
        int channel;
        int first;
    } rows[] = {{0, 200}, {3, 3200}};
    for (const Row &row : rows) {
        std::vector<int16_t> s = f.Channel(row.channel, 2);
        ASSERT_EQ(300u, s.size()) << row.channel;
        EXPECT_EQ(row.first, s[0]) << row.channel;
        EXPECT_EQ(row.first + 99, s[99]) << row.channel;
        // The pattern repeats after 100 samples, so sample 100 equals sample 0.
        EXPECT_EQ(row.first, s[100]) << row.channel;
    }
    // 1 and 15 are possible channel numbers that this file does not sample. 16 lies past the last
    // channel, and -1 stands for the math channel, which is not enabled here.
    for (int bad : {1, 15, 16, -1}) {
        int error = 0;
        EXPECT_TRUE(f.Channel(bad, 2, &error).empty()) << bad;
        EXPECT_EQ(ABF_ERROR_INVALID_CHANNEL, error) << bad;
    }
    // Sweeps run from 1 to 3. The largest unsigned value is tried as well, because a check that
    // first added 1 to it would wrap around to 0.
    for (unsigned sweep : {0u, 4u, 0xFFFFFFFFu}) {
        int error = 0;
        EXPECT_TRUE(f.Channel(0, sweep, &error).empty()) << sweep;
        EXPECT_EQ(ABF_ERROR_EPISODE_RANGE, error) << sweep;
    }
}

TEST(AbfReadTest, ChannelsOfOneSweepShareOneRead)
{
    // Sweeps larger than the raw file's read-ahead, so that each one is a read of its own.
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, {0, 1, 2});
    gen.samplesPerSweep = 100000;
    OpenedFile f(Generate(gen, "cache.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    // This first read brings sweep 1 into the cache with all three channels, though only channel 0
    // is asked for.
    ASSERT_EQ(100000u, f.Channel(0, 1).size());
    // With every read failing, the cached sweep is still served ...
    PfFaultInstall(PF_FAULT_READ, 1, PF_ERROR_GENERIC);
    std::vector<int16_t> s = f.Channel(2, 1);
    ASSERT_EQ(100000u, s.size());
    EXPECT_EQ(2100, s[0]);
    // ... while another sweep fails, and leaves the cache empty.
    int error = 0;
    EXPECT_TRUE(f.Channel(2, 2, &error).empty());
    EXPECT_EQ(ABF_ERROR_READ_DATA, error);
    // The fault is installed afresh so that the next read from the file fails as well. Sweep 1 was
    // in the cache before the failed read of sweep 2; that it now fails too shows it is no longer
    // served from there.
    PfFaultInstall(PF_FAULT_READ, 1, PF_ERROR_GENERIC);
    EXPECT_TRUE(f.Channel(2, 1, &error).empty());
    EXPECT_EQ(ABF_ERROR_READ_DATA, error);
    PfFaultRemove();
    // Once reads work again the same open file recovers without being reopened.
    s = f.Channel(1, 1);
    ASSERT_EQ(100000u, s.size());
    EXPECT_EQ(1100, s[0]);
}

TEST(AbfReadTest, ShortSweepsAreZeroFilledToTheSweepSize)
{
    // One channel, 1000 samples in frames of 300: the last frame holds 100.
    // Variable-length events without a synch array are cut into frames too.
    for (int mode : {ABF_MODE_GAPFREE, ABF_MODE_VARLEN_EVENTS}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        AbfGenSpec gen = MarkedSpec(mode, {0});
        gen.samplesPerSweep = 1000;
        gen.sweepCount = 1;
        gen.synchArray = 0;
        OpenedFile f(Generate(gen, "short_last.abf"), 0, 300);
        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_EQ(4u, f.sweepCount);
        // The filler is neither zero nor a value the recording contains, so zeros written by the
        // reader can be told from places it did not touch.
        std::vector<int16_t> buffer(300, 0x5555);
        unsigned got = 0;
        ASSERT_TRUE(AbfReadChannel(f.fileNumber, &f.header, 0, 4, buffer.data(), &got, nullptr));
        EXPECT_EQ(100u, got);
        // The sample's mark comes from the sweep as generated, which is 1, and not from the frame
        // number 4: 100 x 1 + 900 mod 100 = 100.
        EXPECT_EQ(100 + 0, buffer[0]);   // sample 900 of the recording
        for (unsigned i = 100; i < 300; i++)
            ASSERT_EQ(0, buffer[i]) << i;
        // The filler is put back, so that the raw read has to write the zeros itself and cannot
        // pass on those of the channel read.
        std::fill(buffer.begin(), buffer.end(), 0x5555);
        ASSERT_TRUE(AbfReadSweepRaw(f.fileNumber, &f.header, 4, buffer.data(), &got, nullptr));
        EXPECT_EQ(100u, got);
        EXPECT_EQ(0, buffer[299]);
        unsigned length = 0;
        // The sweep length reports the 100 samples really recorded, not the frame size of 300.
        ASSERT_TRUE(AbfGetSweepLength(f.fileNumber, 4, &length, nullptr));
        EXPECT_EQ(100u, length);
    }

    // Two channels: the zero-filled rest of the sweep buffer is not handed out.
    AbfGenSpec two = MarkedSpec(ABF_MODE_GAPFREE, {0, 1});
    two.samplesPerSweep = 1000;
    two.sweepCount = 1;
    OpenedFile g(Generate(two, "short_last2.abf"), 0, 300);
    ASSERT_TRUE(g.ok) << g.error;
    std::vector<int16_t> one(301, 0x5555);
    unsigned got = 0;
    ASSERT_TRUE(AbfReadChannel(g.fileNumber, &g.header, 1, 4, one.data(), &got, nullptr));
    EXPECT_EQ(100u, got);
    EXPECT_EQ(1100, one[0]);
    // With one channel the buffer was zero-filled up to the frame size. With two, the samples are
    // picked out of the sweep and the caller's buffer stays untouched after the 100 that exist.
    EXPECT_EQ(0x5555, one[100]);
}

TEST(AbfReadTest, FloatSamplesAreHandedOutAsStored)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, {0, 1});
    gen.sampleFormat = 1;
    OpenedFile f(Generate(gen, "floats.abf"));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(4, AbfSampleSize(&f.header));
    // The read writes 4-byte values for this file, so the buffer has to be sized by the file's
    // sample size. A buffer of 300 16-bit samples would be overrun.
    std::vector<float> values(300);
    unsigned got = 0;
    ASSERT_TRUE(AbfReadChannel(f.fileNumber, &f.header, 1, 3, values.data(), &got, nullptr));
    EXPECT_EQ(300u, got);
    EXPECT_FLOAT_EQ(1300.0f, values[0]);
    EXPECT_FLOAT_EQ(1399.0f, values[99]);
    // Channels read together are of 16-bit samples only.
    std::vector<int16_t> samples(600);
    int16_t *buffers[] = {samples.data()};
    const int channels[] = {1};
    int error = 0;
    // Channel 1 and sweep 3 both exist, so the sample format alone is the reason for the refusal.
    EXPECT_FALSE(AbfReadChannels(f.fileNumber, &f.header, 3, channels, 1, buffers, &got, &error));
    EXPECT_EQ(ABF_ERROR_INVALID_PARAMETERS, error);
}

TEST(AbfReadTest, Scaling)
{
    // The expected scale is the range divided by the product of the gains in force, then by the
    // resolution. In the conditioner row that product is 2 x 0.5 x 4 = 4, and the shift is the
    // channel offset less the conditioner offset, 3 - 1 = 2. Conditioner and telegraph values
    // count only when their switches are on: with the telegraph on the product is 0.1 x 5 = 0.5,
    // with it off just 0.1. Gains of zero are taken as 1, which avoids a division by zero.
    struct Row {
        const char *name;
        float range, gain, scale, offset, condGain, condOffset;
        int conditioner, telegraph;
        float telegraphGain;
        int resolution;
        float expectScale, expectShift;
    } rows[] = {
        {"plain", 10.0f, 1.0f, 0.01f, 0.0f, 1.0f, 0.0f, 0, 0, 1.0f, 32768, 10.0f / 0.01f / 32768.0f, 0.0f},
        {"all gains zero", 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1, 1, 0.0f, 32768, 10.0f / 32768.0f, 0.0f},
        {"conditioner", 10.0f, 2.0f, 0.5f, 3.0f, 4.0f, 1.0f, 1, 0, 1.0f, 32768, 10.0f / 4.0f / 32768.0f, 2.0f},
        {"conditioner ignored", 10.0f, 2.0f, 0.5f, 3.0f, 4.0f, 1.0f, 0, 0, 1.0f, 32768, 10.0f / 32768.0f, 3.0f},
        {"telegraph", 10.24f, 1.0f, 0.1f, 0.0f, 1.0f, 0.0f, 0, 1, 5.0f, 32768, 10.24f / 0.5f / 32768.0f, 0.0f},
        {"telegraph off", 10.24f, 1.0f, 0.1f, 0.0f, 1.0f, 0.0f, 0, 0, 5.0f, 32768, 10.24f / 0.1f / 32768.0f, 0.0f},
    };
    for (const Row &row : rows) {
        AbfHeader h;
        AbfInitializeHeader(&h);
        AbfSetF32(&h, ABF_OFF_ADC_RANGE_VOLTS, row.range);
        AbfSetI32(&h, ABF_OFF_ADC_RESOLUTION, row.resolution);
        // Channel 5 is used instead of 0, so that an accessor which ignored the channel number
        // would be noticed.
        AbfSetF32(&h, AbfOffAdcGain(5), row.gain);
        AbfSetF32(&h, AbfOffChannelScale(5), row.scale);
        AbfSetF32(&h, AbfOffChannelOffset(5), row.offset);
        AbfSetF32(&h, AbfOffConditionerGain(5), row.condGain);
        AbfSetF32(&h, AbfOffConditionerOffset(5), row.condOffset);
        AbfSetI16(&h, ABF_OFF_CONDITIONER_PRESENT, row.conditioner);
        AbfSetI16(&h, AbfOffTelegraphEnabled(5), row.telegraph);
        AbfSetF32(&h, AbfOffTelegraphGain(5), row.telegraphGain);
        // The starting values differ from the expected results, so both outputs must be written
        // for a row to pass.
        float scale = 0, shift = -1;
        AbfGetChannelScaling(&h, 5, &scale, &shift);
        EXPECT_FLOAT_EQ(row.expectScale, scale) << row.name;
        EXPECT_FLOAT_EQ(row.expectShift, shift) << row.name;
    }
    AbfHeader h;
    AbfInitializeHeader(&h);
    AbfSetF32(&h, AbfOffChannelScale(9), 0.01f);
    float scale = 0, shift = 0;
    // Channel -1 takes the scaling of the channel named as math channel, here 9. With the default
    // range of 10.24 and resolution of 32768 this gives 10.24 / 0.01 / 32768 = 0.03125.
    AbfSetI16(&h, ABF_OFF_MATH_ENABLE, 1);
    AbfSetI16(&h, ABF_OFF_MATH_CHANNEL, 9);
    AbfGetChannelScaling(&h, -1, &scale, &shift);
    EXPECT_FLOAT_EQ(10.24f / 0.01f / 32768.0f, scale);
    // A channel number outside the table must not be used as an index. It gets the plain range
    // over resolution, as if its gains were 1.
    AbfGetChannelScaling(&h, 99, &scale, &shift);
    EXPECT_FLOAT_EQ(10.24f / 32768.0f, scale);
}

TEST(AbfReadTest, MathChannelPosition)
{
    AbfHeader h;
    AbfInitializeHeader(&h);
    AbfSetI16(&h, ABF_OFF_CHANNEL_COUNT, 2);
    AbfSetI16(&h, AbfOffSamplingSequence(1), 4);
    unsigned position = 7;
    // Until the math channel is enabled, -1 is an unknown channel like any other. Afterwards it
    // resolves to channel 4, which is second in the sequence and so has position 1.
    EXPECT_FALSE(AbfFindChannelPosition(&h, -1, &position));
    AbfSetI16(&h, ABF_OFF_MATH_ENABLE, 1);
    AbfSetI16(&h, ABF_OFF_MATH_CHANNEL, 4);
    EXPECT_TRUE(AbfFindChannelPosition(&h, -1, &position));
    EXPECT_EQ(1u, position);
    // 20 would become 4 if only its low four bits were used, so it must be refused and not
    // wrapped. The call also shows that the position pointer may be null.
    EXPECT_FALSE(AbfFindChannelPosition(&h, 4 + 16, nullptr));
}

TEST(AbfReadTest, TimeConversion)
{
    AbfHeader h;
    AbfInitializeHeader(&h);
    AbfSetI16(&h, ABF_OFF_CHANNEL_COUNT, 2);
    AbfSetF32(&h, ABF_OFF_SAMPLE_INTERVAL_US, 50.0f);
    double ms = 0;
    // The interval lies between successive samples of the whole sequence, so the channel count
    // does not enter: 2000 x 50 us = 100 ms.
    AbfSampleToMs(&h, 2000, &ms);
    EXPECT_DOUBLE_EQ(100.0, ms);
    EXPECT_EQ(2000u, AbfMsToSample(&h, 100.0));
    // Conversion rounds to the nearest sample: 0.025 ms is half of the 50 us interval and goes up
    // to 1, while slightly less goes down to 0. Results outside the unsigned range are held at its
    // ends, so a negative time gives 0 and 1e300 the largest value.
    EXPECT_EQ(1u, AbfMsToSample(&h, 0.025));
    EXPECT_EQ(0u, AbfMsToSample(&h, 0.0249));
    EXPECT_EQ(0u, AbfMsToSample(&h, -5.0));
    EXPECT_EQ(0xFFFFFFFFu, AbfMsToSample(&h, 1e300));
    // A synch time unit other than zero takes the place of the sample interval: 80 x 12.5 us = 1
    // ms.
    AbfSetF32(&h, ABF_OFF_SYNCH_TIME_UNIT_US, 12.5f);
    AbfSampleToMs(&h, 80, &ms);
    EXPECT_DOUBLE_EQ(1.0, ms);
    EXPECT_EQ(80u, AbfMsToSample(&h, 1.0));
    // With both intervals zero there is nothing to divide by, and a positive time gives the
    // largest sample number.
    AbfSetF32(&h, ABF_OFF_SYNCH_TIME_UNIT_US, 0.0f);
    AbfSetF32(&h, ABF_OFF_SAMPLE_INTERVAL_US, 0.0f);
    EXPECT_EQ(0xFFFFFFFFu, AbfMsToSample(&h, 1.0));
}

} // namespace

namespace {

TEST(AbfReadTest, EveryChannelCountAndSweepLength)
{
    for (int channels : {1, 2, 3, 4, 5, 8}) {
        // 7, 8 and 9 lie around a multiple of eight and 301 leaves a remainder of 5, so a loop
        // that handles samples in blocks has to get its leftover samples right.
        for (uint32_t perSweep : {7u, 8u, 9u, 301u}) {
            std::vector<int> sequence;
            // The rule gives 2, 7, 12, 1, 6, 11, 0, 5. The numbers do not repeat, since 5 and 16
            // have no common factor, and they are out of order, so position and channel number
            // differ.
            for (int c = 0; c < channels; c++)
                sequence.push_back((c * 5 + 2) % 16);
            AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, sequence);
            gen.samplesPerSweep = perSweep;
            OpenedFile f(Generate(gen, "counts.abf"));
            ASSERT_TRUE(f.ok) << channels << "x" << perSweep << " error " << f.error;
            // The first channel, the others in reverse order from the cached
            // sweep, then the first channel once more from the cache.
            std::vector<int> order{0};
            for (int p = channels - 1; p >= 0; p--)
                order.push_back(p);
            for (int p : order) {
                int channel = sequence[p];
                std::vector<int16_t> s = f.Channel(channel, 2);
                ASSERT_EQ(perSweep, s.size()) << channels << "x" << perSweep << " channel " << channel;
                for (uint32_t i = 0; i < perSweep; i++)
                    ASSERT_EQ((int16_t)Marked(nullptr, channel, 2, i), s[i])
                        << channels << "x" << perSweep << " channel " << channel << " sample " << i;
            }
        }
    }
}

// Channels read together get the samples a channel read alone gets, in every
// layout, in any order, one of them asked for twice; a sweep they brought in
// serves a lone channel, and a sweep in the cache serves them without a read.
TEST(AbfReadTest, ChannelsReadTogetherHoldTheSamplesOfEveryLayout)
{
    for (int channels : {1, 2, 3, 4, 5}) {
        for (uint32_t perSweep : {7u, 301u}) {
            SCOPED_TRACE(testing::Message() << channels << "x" << perSweep);
            std::vector<int> sequence;
            for (int c = 0; c < channels; c++)
                sequence.push_back((c * 5 + 2) % 16);
            AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, sequence);
            gen.samplesPerSweep = perSweep;
            OpenedFile f(Generate(gen, "together.abf"));
            ASSERT_TRUE(f.ok) << f.error;
            // Last position first, and the first position again at the end.
            std::vector<int> wanted(sequence.rbegin(), sequence.rend());
            // For three channels the list is 12, 7, 2, 12: the channel at the last position in the
            // sequence is the one asked for twice, and both of its buffers must be filled.
            wanted.push_back(sequence[channels - 1]);
            std::vector<std::vector<int16_t>> samples(wanted.size(), std::vector<int16_t>(f.maxSamples + 1));
            // These pointers refer to the vectors above, so none of those may be resized while the
            // list is in use.
            std::vector<int16_t *> buffers;
            for (auto &s : samples)
                buffers.push_back(s.data());
            // Sweep 2 is asked for twice, first from the file and then while it is cached. Sweep 3
            // then has to replace it, and its different marks would expose stale samples.
            for (unsigned sweep : {2u, 2u, 3u}) {
                unsigned got = 0;
                ASSERT_TRUE(AbfReadChannels(f.fileNumber, &f.header, sweep, wanted.data(), (int)wanted.size(),
                                            buffers.data(), &got, nullptr));
                ASSERT_EQ(perSweep, got);
                for (size_t w = 0; w < wanted.size(); w++)
                    for (uint32_t i = 0; i < perSweep; i++)
                        ASSERT_EQ((int16_t)Marked(nullptr, wanted[w], sweep, i), samples[w][i])
                            << "sweep " << sweep << " channel " << wanted[w] << " sample " << i;
            }
            // Sweep 3 was the last one read together, so these single reads find it in the cache.
            // Checking the last sample covers the end of the sweep, where a short copy would show.
            for (int channel : sequence) {
                std::vector<int16_t> s = f.Channel(channel, 3);
                ASSERT_EQ(perSweep, s.size());
                EXPECT_EQ((int16_t)Marked(nullptr, channel, 3, perSweep - 1), s.back()) << channel;
            }
            int error = 0;
            EXPECT_FALSE(AbfReadChannels(f.fileNumber, &f.header, 4, wanted.data(), 1, buffers.data(), nullptr,
                                         &error));
            EXPECT_EQ(ABF_ERROR_EPISODE_RANGE, error);
            // The first channel is valid and 15 is not in any of the sequences used here. One
            // unknown channel is enough to refuse the whole call.
            const int absent[] = {sequence[0], 15};
            EXPECT_FALSE(AbfReadChannels(f.fileNumber, &f.header, 2, absent, 2, buffers.data(), nullptr, &error));
            EXPECT_EQ(ABF_ERROR_INVALID_CHANNEL, error);
        }
    }
}

// A sweep whose length is not a whole number of sampling cycles hands out
// only the whole cycles: never more than the maxSamples a caller allowed for.
TEST(AbfReadTest, PartialCycleIsNotHandedOut)
{
    AbfGenSpec gen = MarkedSpec(ABF_MODE_EPISODIC, {0, 1});
    std::string valid = Generate(gen, "partial_cycle.abf");
    std::vector<unsigned char> bytes = ReadBytes(valid);
    // The header stores the place of the synch array as a block number, so it is multiplied by the
    // block size to get a byte position in the file.
    size_t synch = (size_t)AbfGetI32(reinterpret_cast<const AbfHeader *>(bytes.data()), ABF_OFF_SYNCH_BLOCK) *
                   ABF_BLOCK_SIZE;
    PutI32(bytes, ABF_OFF_SAMPLES_PER_SWEEP, 599);
    // An entry takes 8 bytes, the start followed by the length at byte 4. Each of the three sweeps
    // gets the same odd length as the header, so the two agree.
    for (size_t sweep = 0; sweep < 3; sweep++)
        PutI32(bytes, synch + 8 * sweep + 4, 599);
    std::string path = TestPath("partial_cycle_patched.abf");
    WriteBytes(path, bytes);
    OpenedFile f(path);
    ASSERT_TRUE(f.ok) << f.error;
    // 599 samples over two channels make 299 whole cycles with one sample left over.
    EXPECT_EQ(299u, f.maxSamples);
    for (int channel : {0, 1}) {
        std::vector<int16_t> buffer(300, 0x5555);
        unsigned got = 0;
        ASSERT_TRUE(AbfReadChannel(f.fileNumber, &f.header, channel, 2, buffer.data(), &got, nullptr));
        EXPECT_EQ(299u, got) << channel;
        // The buffer has room for 300 samples, and the last place must keep its filler. The
        // left-over sample falls to the first position in the sequence, yet channel 0 gets 299
        // samples just like channel 1.
        EXPECT_EQ(0x5555, buffer[299]) << channel;
    }
}

} // namespace
