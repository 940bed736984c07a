/*
 * Checks how a main window's place is kept in the registry and brought back at the next start.
 * Saving takes the window's normal bounds and its state and writes them as five values under a key
 * for the program; loading reads them, fits them into the available screen area and applies them
 * to the window. The clamping is tested alone as a pure function, the rest through a fake window
 * and an in-memory registry that is installed globally for each test. A placement counts only as a
 * whole: one missing or mistyped value means that nothing is applied.
 */
#include "Lib_formconfig.h"

#include <gtest/gtest.h>

#include "Registry.h"

namespace {

// A main window as placement sees it, recording what was applied.
class FakeWindow : public PlacementWindow {
public:
    // The state is 0 for normal, 1 for minimized and 2 for maximized. The fifth field of a
    // FormPlacement carries the same numbers.
    int state = 0;
    FormPlacement bounds{100, 80, 640, 480, 0};
    bool canResize = true;
    int screenW = 1024, screenH = 768;
    int screenX = 0, screenY = 0;  // the available area's corner
    // Names the calls in the order they came, so a test can check both the sequence and that a
    // step was left out.
    std::vector<std::string> applied;

    int windowState() const override { return state; }
    FormPlacement normalBounds() const override { return bounds; }
    bool sizeable() const override { return canResize; }
    int screenWidth() const override { return screenW; }
    int screenHeight() const override { return screenH; }
    int screenLeft() const override { return screenX; }
    int screenTop() const override { return screenY; }
    // The apply calls write back into bounds, so a test reads the outcome where the window reports
    // its normal place.
    void applyPosition(int left, int top) override {
        bounds.left = left;
        bounds.top = top;
        applied.push_back("position");
    }
    void applySize(int width, int height) override {
        bounds.width = width;
        bounds.height = height;
        applied.push_back("size");
    }
    // Changes only the window's own state; bounds.state stays at 0, which is why a restored
    // maximized window is compared with bounds ending in 0.
    void applyState(int s) override {
        state = s;
        applied.push_back("state");
    }
};

// Every test has its own empty store. The global pointer is cleared afterwards because the store
// is destroyed with the fixture.
class Placement : public ::testing::Test {
protected:
    void SetUp() override { SetRegistry(&store_); }
    void TearDown() override { SetRegistry(nullptr); }
    MemoryRegistryStore store_;
};

}  // namespace

// An edge that reaches too far is pulled back by moving the window: 600 + 640 = 1240 is over 1024,
// so left becomes 1024 - 640 = 384, and 500 + 480 = 980 is over 768, so top becomes 288. The size
// shrinks only when it exceeds the screen. The state passes through unchanged.
TEST(PlacementClamp, FitsStoredBoundsOnTheScreen) {
    struct Case {
        FormPlacement stored;
        FormPlacement expected;
    };
    // Screen 1024 x 768.
    const Case cases[] = {
        {{100, 80, 640, 480, 0}, {100, 80, 640, 480, 0}},
        {{-20, -5, 640, 480, 2}, {0, 0, 640, 480, 2}},
        {{10, 10, 2000, 480, 0}, {0, 10, 1024, 480, 0}},      // wider than the screen: full width at left 0
        {{10, 10, 640, 768, 0}, {10, 0, 640, 768, 0}},        // exactly the screen's height
        {{600, 500, 640, 480, 0}, {384, 288, 640, 480, 0}},   // partly beyond the right and bottom edges
        {{384, 288, 640, 480, 0}, {384, 288, 640, 480, 0}},   // reaching the edges exactly
        {{2147483647, 0, 640, 480, 0}, {384, 0, 640, 480, 0}},  // no overflow on absurd values
    };
    for (const Case& c : cases) {
        FormPlacement got = ClampFormPlacement(c.stored, 1024, 768);
        EXPECT_EQ(got, c.expected) << c.stored.left << "," << c.stored.top << " " << c.stored.width << "x" << c.stored.height
                                   << " -> " << got.left << "," << got.top << " " << got.width << "x" << got.height;
    }
}

// Positions may be negative, for example on a monitor to the left, but a registry DWORD is
// unsigned. So -20 is stored as 2^32 - 20 = 0xFFFFFFEC and must come back as -20.
TEST_F(Placement, KeptUnderTheProgramsKeyAsSignedDwords) {
    WriteFormPlacement("Tunedisk", {-20, 30, 640, 480, 2});
    RegistryTree tree = store_.read();
    const std::string key = "Software\\Tallowin\\Vandrel Vurizi\\Tunedisk";
    EXPECT_EQ(tree.value(RegRoot::CurrentUser, key, "WinLeft"), RegValue::Dword(0xFFFFFFECu));
    EXPECT_EQ(tree.value(RegRoot::CurrentUser, key, "WinTop"), RegValue::Dword(30));
    EXPECT_EQ(tree.value(RegRoot::CurrentUser, key, "WinWidth"), RegValue::Dword(640));
    EXPECT_EQ(tree.value(RegRoot::CurrentUser, key, "WinHeight"), RegValue::Dword(480));
    EXPECT_EQ(tree.value(RegRoot::CurrentUser, key, "WinState"), RegValue::Dword(2));
    // A single store write for all five values means that a reader cannot find half a placement.
    EXPECT_EQ(store_.writeCount(), 1) << "the five values land together";
    EXPECT_EQ(ReadFormPlacement("Tunedisk"), (FormPlacement{-20, 30, 640, 480, 2}));
    EXPECT_FALSE(ReadFormPlacement("Dataforge").has_value());
}

// What is saved is the size the window returns to, not the maximized one. If the full-screen
// bounds were stored, un-maximizing after a restart would have nothing smaller to go back to.
TEST_F(Placement, MaximizedWindowKeepsItsNormalBoundsAcrossARestart) {
    FakeWindow closing;
    closing.state = 2;
    closing.bounds = {50, 60, 700, 500, 0};
    SaveFormPlacement("Tunedisk", closing);
    EXPECT_EQ(ReadFormPlacement("Tunedisk"), (FormPlacement{50, 60, 700, 500, 2}));

    FakeWindow starting;
    LoadFormPlacement("Tunedisk", starting);
    EXPECT_EQ(starting.bounds, (FormPlacement{50, 60, 700, 500, 0}));
    EXPECT_EQ(starting.state, 2);
    // The state has to come last, so that the normal bounds are already in place when the window
    // is maximized.
    EXPECT_EQ(starting.applied, (std::vector<std::string>{"position", "size", "state"}));
}

// The stored state goes from 1 to 0, so the next start does not open the program as a minimized
// window.
TEST_F(Placement, MinimizedWindowIsStoredAsNormal) {
    FakeWindow closing;
    closing.state = 1;
    SaveFormPlacement("Tunedisk", closing);
    EXPECT_EQ(ReadFormPlacement("Tunedisk")->state, 0);
}

TEST_F(Placement, FixedBorderGetsItsPositionBackButKeepsItsSize) {
    WriteFormPlacement("Tunedisk", {900, 20, 300, 200, 0});
    FakeWindow starting;
    starting.canResize = false;
    starting.bounds = {0, 0, 500, 400, 0};
    LoadFormPlacement("Tunedisk", starting);
    // The stored width decides the clamp; the window keeps its designed size.
    EXPECT_EQ(starting.bounds, (FormPlacement{724, 20, 500, 400, 0}));
    EXPECT_EQ(starting.applied, (std::vector<std::string>{"position", "state"}));
}

TEST_F(Placement, IncompleteOrForeignValuesApplyNothing) {
    const char* names[] = {"WinLeft", "WinTop", "WinWidth", "WinHeight", "WinState"};
    const std::string key = FormPlacementKey("Tunedisk");
    // Runs ten rounds: each of the five values is once absent and once a string. The string "10"
    // would convert cleanly, so its rejection shows that the type counts, not the content.
    for (int missing = 0; missing < 5; ++missing) {
        for (bool wrongType : {false, true}) {
            store_.update([&](RegistryTree& t) {
                // Clears what the previous round wrote; otherwise the value meant to be missing
                // would still be there.
                t.deleteKey(RegRoot::CurrentUser, key);
                t.createKey(RegRoot::CurrentUser, key);
                for (int i = 0; i < 5; ++i) {
                    if (i == missing && !wrongType) continue;
                    t.setValue(RegRoot::CurrentUser, key, names[i],
                               i == missing ? RegValue::String("10") : RegValue::Dword(10));
                }
                return true;
            });
            FakeWindow starting;
            LoadFormPlacement("Tunedisk", starting);
            EXPECT_TRUE(starting.applied.empty()) << names[missing] << (wrongType ? " as a string" : " missing");
            // These are the fake window's initial bounds, so the window keeps its designed place.
            EXPECT_EQ(starting.bounds, (FormPlacement{100, 80, 640, 480, 0}));
        }
    }
}

// The window opens inside the screen's available area (the screen less a
// panel at its top, here 32 pixels): a stored place, (0,0) included, is
// restored like any other and kept out of the panel; on the first start
// (nothing stored) bounds reaching outside the area are brought into it.
TEST_F(Placement, OpensInsideTheAvailableArea) {
    struct Case {
        const char* what;
        // An empty optional stands for the first start, when the registry holds nothing and the
        // window's own bounds are fitted instead.
        std::optional<FormPlacement> stored;
        FormPlacement starting;
        bool sizeable;
        int areaTop;
        FormPlacement expected;
    };
    // With the panel the area runs from 32 to 768 and is 736 high. A stored top of 700 would end
    // at 1180, so it moves up to 768 - 480 = 288. On a first start 1400 x 900 shrinks to 1024 x
    // 736, while the fixed window is only moved.
    const Case cases[] = {
        {"stored (0,0)", FormPlacement{0, 0, 640, 480, 0}, {100, 80, 640, 480, 0}, true, 0, {0, 0, 640, 480, 0}},
        {"stored (0,0) under a panel", FormPlacement{0, 0, 640, 480, 0}, {100, 80, 640, 480, 0}, true, 32,
         {0, 32, 640, 480, 0}},
        {"stored below the area", FormPlacement{100, 700, 640, 480, 0}, {100, 80, 640, 480, 0}, true, 32,
         {100, 288, 640, 480, 0}},
        {"first start, larger than the area", std::nullopt, {0, 0, 1400, 900, 0}, true, 32, {0, 32, 1024, 736, 0}},
        {"first start, fixed size", std::nullopt, {0, 0, 400, 300, 0}, false, 32, {0, 32, 400, 300, 0}},
        {"first start inside the area", std::nullopt, {100, 80, 640, 480, 0}, true, 32, {100, 80, 640, 480, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key from the case before must go, or the first-start cases would find a stored
        // placement.
        store_.update([&](RegistryTree& t) {
            t.deleteKey(RegRoot::CurrentUser, FormPlacementKey("Tunedisk"));
            return true;
        });
        if (c.stored) WriteFormPlacement("Tunedisk", *c.stored);
        FakeWindow w;
        w.bounds = c.starting;
        w.canResize = c.sizeable;
        w.screenY = c.areaTop;
        // The panel takes its height from the area, so the corner moves down and the height
        // shrinks by the same amount, leaving the bottom edge at 768.
        w.screenH = 768 - c.areaTop;
        LoadFormPlacement("Tunedisk", w);
        EXPECT_EQ(w.bounds, c.expected) << w.bounds.left << "," << w.bounds.top << " " << w.bounds.width << "x"
                                        << w.bounds.height;
    }
}
