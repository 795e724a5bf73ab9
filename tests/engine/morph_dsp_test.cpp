// The morph unit through the audio library: its description, the per-block
// property snapshot, and the morph state chosen per unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/effects_chain.h"
#include "engine/morph_dsp/morph_dsp.h"
#include "settings/properties.h"
#include "tests/platform/audiolib/render_fixture.h"
#include "voice/morph_unit.h"

namespace al = parlune::audiolib;
namespace settings = parlune::settings;
namespace engine = parlune::engine;
namespace voice = parlune::voice;
using al::Result;
using parlune::audiolib::testing::renderFile;
using parlune::audiolib::testing::ScratchDir;
using parlune::test::readPcm16;

namespace {

// Sets all four properties the morph reads; warp is held at 1 in every test here, so only the
// mode, pitch and formant vary between them.
void setVoice(settings::PropertyStore& store, bool cartoon, double pitch, double formant) {
    store.set(settings::prop::isCartoonMorph, cartoon);
    store.set(settings::prop::pitch, pitch);
    store.set(settings::prop::formant, formant);
    store.set(settings::prop::warp, 1);
}

// Renders `input` through a chain holding only the morph unit.
std::vector<float> morphRender(const ScratchDir& dir, const std::vector<float>& input, int blocks,
                               engine::MorphDspContext& context) {
    parlune::test::writeWav(dir.file("in.wav"), input, 16000);
    return renderFile(dir, dir.file("in.wav"), blocks, [&](al::System& system, al::Channel&) {
        al::DSP morph;
        ASSERT_EQ(engine::createMorphDsp(system, &morph, context), Result::Ok);
        al::ChannelGroup master;
        system.getMasterChannelGroup(&master);
        // Index 0 places the morph at the head of the master group, the only unit the render
        // passes through.
        master.addDSP(0, morph);
    });
}

// Besides the description's constant fields, this checks that a created unit keeps the
// description's user data while its instance data is the context passed to createMorphDsp, so each
// unit's state and store travel through the instance data.
TEST(MorphDsp, DescriptionCarriesTheUnitsFixedValues) {
    al::DspDescription d = engine::morphDspDescription();
    EXPECT_STREQ(d.name, "My first DSP unit");
    EXPECT_EQ(d.version, 0x00010000u);
    EXPECT_EQ(d.numInputBuffers, 1);
    EXPECT_EQ(d.numOutputBuffers, 1);
    EXPECT_EQ(d.read, &engine::morphDspRead);
    EXPECT_EQ(d.userData, reinterpret_cast<void*>(0x12345678));

    al::System system;
    al::createSystem(&system);
    system.setOutput(al::OutputType::NoSoundNrt);
    system.init(32, al::kInitNormal, nullptr);
    settings::PropertyStore store;
    std::unique_ptr<voice::MorphState> fresh = voice::makeMorphState();
    engine::MorphDspContext context{*fresh, store};
    al::DSP unit;
    ASSERT_EQ(engine::createMorphDsp(system, &unit, context), Result::Ok);
    char name[al::kDspNameLength];
    unsigned version = 0;
    void* userData = nullptr;
    void* instance = nullptr;
    unit.getInfo(name, &version, nullptr, nullptr, nullptr);
    unit.getUserData(&userData);
    unit.getInstanceData(&instance);
    EXPECT_STREQ(name, "My first DSP unit");
    EXPECT_EQ(userData, reinterpret_cast<void*>(0x12345678)) << "the user data stays the marker";
    EXPECT_EQ(instance, &context);
    system.release();
}

// For both modes, 20 blocks of speech are rendered through a unit with a fresh private state and
// compared with the offline morph of the same samples, allowing one 16-bit step of difference.
TEST(MorphDsp, PrivateFreshStateRendersLikeTheOfflineMorph) {
    ScratchDir dir;
    std::vector<float> speech = parlune::test::readWav(parlune::test::speechSamplePath()).samples;
    ASSERT_GE(speech.size(), 20u * 1024);
    // Cut to exactly 20 blocks of 1024, the count handed to renderFile, so the rendered and
    // expected lengths can match.
    speech.resize(20 * 1024);
    for (bool cartoon : {true, false}) {
        settings::PropertyStore store;
        setVoice(store, cartoon, 1.3, cartoon ? 1.5 : 1.1);
        auto state = voice::makeMorphState();
        engine::MorphDspContext context{*state, store};
        morphRender(dir, speech, 20, context);
        std::vector<short> rendered = readPcm16(dir.file("render-out.wav"));
        // What the mixer read: the file's 16-bit samples.
        std::vector<float> input = parlune::test::readWav(dir.file("in.wav")).samples;
        // The expected signal starts from the reread file rather than `speech`, because writing
        // in.wav rounds each sample to 16 bits.
        std::vector<float> expected = voice::morphSignal(input, store.morphSnapshot());
        ASSERT_EQ(rendered.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            // The offline float is turned into 16 bits as the output file stores it: clamped,
            // scaled by 32768 and rounded, e.g. 0.5 gives 16384 and 1.2 clamps to 32767.
            float scaled =
                std::nearbyint(std::clamp(expected[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f);
            worst = std::max(worst, std::abs(static_cast<int>(scaled) - rendered[i]));
        }
        EXPECT_LE(worst, 1) << (cartoon ? "cartoon" : "human");
    }
}

// The callback drives all 40 blocks itself (0 is passed to renderFile) and raises the pitch from
// 1.0 to 1.4 before block 20; a 1.4 ratio of median F0 between the halves shows the unit reads the
// pitch each block, not once at creation.
TEST(MorphDsp, PitchIsReadFromThePropertiesOnEveryBlock) {
    ScratchDir dir;
    std::vector<float> voiced = parlune::test::voicedSignal(16000 * 3, 100.0);  // 160 Hz
    settings::PropertyStore store;
    setVoice(store, true, 1.0, 1.5);
    auto state = voice::makeMorphState();
    engine::MorphDspContext context{*state, store};
    parlune::test::writeWav(dir.file("in.wav"), voiced, 16000);
    std::vector<float> out =
        renderFile(dir, dir.file("in.wav"), 0, [&](al::System& system, al::Channel&) {
            al::DSP morph;
            engine::createMorphDsp(system, &morph, context);
            al::ChannelGroup master;
            system.getMasterChannelGroup(&master);
            master.addDSP(0, morph);
            for (int block = 0; block < 40; ++block) {
                if (block == 20) store.set(settings::prop::pitch, 1.4);
                system.update();
            }
        });
    ASSERT_EQ(out.size(), 40u * 1024);
    // The windows are blocks 4 to 19 and 24 to 39, leaving out the first four blocks after the
    // start and after the change.
    double before = parlune::test::medianF0(
        std::vector<float>(out.begin() + 4 * 1024, out.begin() + 20 * 1024), 16000);
    double after =
        parlune::test::medianF0(std::vector<float>(out.begin() + 24 * 1024, out.end()), 16000);
    ASSERT_GT(before, 0);
    EXPECT_NEAR(after / before, 1.4, 0.1);
}

// A run's chain reads the store the run hands it, never another one.
TEST(MorphDsp, TheEffectsChainHandsTheMorphTheRunsStore) {
    ScratchDir dir;
    std::vector<float> voiced = parlune::test::voicedSignal(16000 * 2, 100.0);
    settings::PropertyStore store;
    // The run's store asks for pitch 0.7 and the process-wide properties for 1.4; from the 160 Hz
    // input the first gives about 112 Hz, the second about 224 Hz, so the measured F0 tells which
    // store the chain read.
    setVoice(store, true, 0.7, 1.5);
    setVoice(settings::properties(), true, 1.4, 1.5);
    parlune::test::writeWav(dir.file("in.wav"), voiced, 16000);
    engine::EffectsChain chain;
    std::vector<float> out =
        renderFile(dir, dir.file("in.wav"), 30, [&](al::System& system, al::Channel&) {
            chain = engine::buildEffectsChain(system, engine::MorphStateSource::FreshPrivate, store);
            // The morph is switched on explicitly so its pitch shows in the output.
            chain.morph.setBypass(false);
        });
    ASSERT_EQ(out.size(), 30u * 1024);
    // The first four blocks are left out of the measurement.
    double f0 = parlune::test::medianF0(std::vector<float>(out.begin() + 4096, out.end()), 16000);
    EXPECT_NEAR(f0, 160.0 * 0.7, 10.0);
}

}  // namespace
