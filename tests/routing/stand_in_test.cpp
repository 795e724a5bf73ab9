// The microphone that stands in while the chosen one is gone: heard when the
// program had muted it, left muted when the user had.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/endpoints/endpoints.h"
#include "routing/mic_mute.h"

namespace parlune::routing {
namespace {

using endpoints::Endpoint;

class Endpoints : public endpoints::CaptureEndpoints {
public:
    explicit Endpoints(std::vector<Endpoint> list) : list_(std::move(list)) {}
    std::optional<std::vector<Endpoint>> active() override { return list_; }
    // Reports the first entry as the default, so a list must hold at least one entry.
    std::optional<Endpoint> defaultEndpoint() override { return list_.front(); }
    bool setMute(const std::string& id, bool mute) override {
        // Each call is recorded before the failure check, so a failing call still appears in
        // calls.
        calls.push_back(id + (mute ? " mute" : " unmute"));
        if (fail) return false;
        for (auto& e : list_)
            if (e.id == id) e.muted = mute;
        return true;
    }
    // Returns false for an id not in the list.
    bool muted(const std::string& id) const {
        for (const auto& e : list_)
            if (e.id == id) return e.muted;
        return false;
    }
    std::vector<std::string> calls;
    bool fail = false;

private:
    std::vector<Endpoint> list_;
};

TEST(SpareStandIn, UnmutesOnlyWhatTheProgramMuted) {
    struct Case {
        const char* what;
        bool recorded;  // the program muted it
        bool fail;
        bool result, mutedAfter, recordedAfter;
        std::vector<std::string> calls;
    };
    // The builtin microphone starts muted in every case; only the record decides whether
    // spareStandIn may unmute it, and a failed unmute keeps both the mute and the record.
    const Case cases[] = {
        {"muted by the program", true, false, true, false, false, {"builtin unmute"}},
        {"muted by the user", false, false, true, true, false, {}},
        {"the call fails", true, true, false, true, true, {"builtin unmute"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Endpoints endpoints({{"builtin", "Built-in Microphone", true}, {"usb", "Headset", false}});
        endpoints.fail = c.fail;
        MuteRecord record;  // in memory
        // Only the program-muted cases mark the builtin microphone in the record.
        if (c.recorded) record.add("builtin");
        EXPECT_EQ(spareStandIn("builtin", endpoints, record), c.result);
        EXPECT_EQ(endpoints.muted("builtin"), c.mutedAfter);
        EXPECT_EQ(record.contains("builtin"), c.recordedAfter);
        EXPECT_EQ(endpoints.calls, c.calls);
    }
}

}  // namespace
}  // namespace parlune::routing
