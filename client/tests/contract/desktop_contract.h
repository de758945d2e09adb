// What every desktop adapter must agree on: the rules the core holds (the windows that exist and their
// labels, how a web view starts and the order of its scripts, menu ids and whose menus a desktop shows,
// centring, where a window shows again, close requests, which configures and page messages count, what
// a handler throws, permissions, the tray's clicks, the hidden pages' start-up order, where a filtered
// request goes) and the window operations the shell builds on. One typed suite, run by each test program
// against the desktops it can make.
//
// The including file first declares, in namespace wrenholm::contract, `DesktopContractRigs`: a
// testing::Types of rigs. A rig has a `kName`, makes its desktop and moves its clock:
//   Desktop& desktop();                         the desktop under test, with hooks installed
//   bool eventually(std::function<bool()>);     runs the loop until the condition holds (bounded)
//   void settle();                              runs what is ready now
//   void prepare_page(const std::string& path); makes the local origin answer the path with a page
//   std::vector<IpcMessage> messages_from(const std::string& label) const;
//   std::unique_ptr<Desktop> fresh_desktop();   a desktop of its own that has let no hidden page go
//   void user_close(Window&);                   the user's close button, as the window system sends it
//   std::vector<std::string> transport_and_bridge() const;  the engine's transport, then the hooks' bridge
//   std::vector<std::string> document_scripts(Window&) const;  the scripts the engine was given, in order,
//                                               as the desktop gave them (an engine's own wrapping taken off)
//   std::vector<std::string> log_lines() const; what the desktop wrote to the application's log (this case's)
// and makes its window system and engine raise what the desktop is told, as they raise it:
//   bool raise_permission_request(Window&, PermissionKind);  the page shown asks (microphone alone, or a
//                                               camera for any other kind); true when the engine was told
//                                               to grant it
//   void raise_page_message(Window&, const std::string& document_url, const std::string& body);
//                                               a message the document at the URL sent, which may be gone
//   void frame_window(Window&);                 the window system frames the window, where its frame comes
//                                               after the window (frames_later())
//   bool frames_later() const;                  whether it does: a window manager, the simulated desktop's
// A rig whose platform hands the tray icon's clicks to the program (kTrayClicksReachTheProgram) also has
//   bool raise_tray_click(Tray&, TrayClick);    true when the tray's menu opened
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/desktop.h"
#include "framework/window_placement.h"

namespace wrenholm::contract {

template <class Rig>
class DesktopContract : public ::testing::Test {
protected:
    void SetUp() override { rig_.prepare_page("/contract.html"); }

    void TearDown() override {
        for (const auto& label : labels_) {
            if (auto window = rig_.desktop().find_window(label)) {
                window->set_event_handler(nullptr);
                (void)window->close();
            }
        }
        (void)rig_.eventually([] { return true; });
        rig_.settle();
    }

    WindowSpec spec(const std::string& label) {
        WindowSpec spec;
        spec.label = label;
        spec.url = "/contract.html";
        spec.title = label;
        spec.size = {320, 240};
        spec.position = LogicalPosition{40, 40};
        return spec;
    }

    std::shared_ptr<Window> open(const WindowSpec& window_spec) {
        labels_.push_back(window_spec.label);
        auto window = rig_.desktop().create_window(window_spec);
        EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
        return window ? *window : nullptr;
    }

    Rig rig_;
    std::vector<std::string> labels_;
};

// Each rig names itself in the tests' names.
class DesktopContractRigNames {
public:
    template <class T>
    static std::string GetName(int) {
        return T::kName;
    }
};
TYPED_TEST_SUITE(DesktopContract, DesktopContractRigs, DesktopContractRigNames);

TYPED_TEST(DesktopContract, WindowsAreFoundByTheirOwnLabelUntilClosed) {
    Desktop& desktop = this->rig_.desktop();
    auto window = this->open(this->spec("contract-a"));
    ASSERT_TRUE(window);
    EXPECT_EQ(desktop.find_window("contract-a"), window);
    EXPECT_EQ(desktop.find_window("contract-none"), nullptr);

    auto unnamed = desktop.create_window(this->spec(""));
    ASSERT_FALSE(unnamed.has_value());
    EXPECT_EQ(unnamed.error().message, "a window needs a label");
    auto twin = desktop.create_window(this->spec("contract-a"));
    ASSERT_FALSE(twin.has_value());
    EXPECT_EQ(twin.error().message, "a window labelled \"contract-a\" already exists");

    auto second = this->open(this->spec("contract-b"));
    ASSERT_TRUE(second);
    EXPECT_EQ(desktop.windows(), (std::vector<std::shared_ptr<Window>>{window, second}));

    ASSERT_TRUE(window->close().has_value());
    EXPECT_TRUE(this->rig_.eventually([&] { return desktop.find_window("contract-a") == nullptr; }));
    EXPECT_EQ(desktop.windows(), (std::vector<std::shared_ptr<Window>>{second}));
    // The label is free again, and the new window comes last.
    auto again = this->open(this->spec("contract-a"));
    ASSERT_TRUE(again);
    EXPECT_EQ(desktop.windows(), (std::vector<std::shared_ptr<Window>>{second, again}));
}

// The close button and close() both ask the handler, which may keep the window; once it goes, the desktop
// forgets it, the handler hears Destroyed once, and the window and its view refuse what follows.
TYPED_TEST(DesktopContract, ACloseRequestAsksTheHandlerWhichMayKeepTheWindow) {
    Desktop& desktop = this->rig_.desktop();
    auto window = this->open(this->spec("contract-closing"));
    ASSERT_TRUE(window);
    bool keep_open = true;
    std::vector<WindowEventKind> seen;
    window->set_event_handler([&](const WindowEvent& event) {
        if (event.kind == WindowEventKind::CloseRequested || event.kind == WindowEventKind::Destroyed) {
            seen.push_back(event.kind);
        }
        return event.kind == WindowEventKind::CloseRequested && keep_open;
    });
    this->rig_.user_close(*window);
    ASSERT_TRUE(window->close().has_value());
    this->rig_.settle();
    EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested, WindowEventKind::CloseRequested}));
    EXPECT_EQ(desktop.find_window("contract-closing"), window);
    EXPECT_EQ(window->is_visible(), true);

    keep_open = false;
    this->rig_.user_close(*window);
    EXPECT_TRUE(this->rig_.eventually([&] { return desktop.find_window("contract-closing") == nullptr; }));
    EXPECT_EQ(seen, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested, WindowEventKind::CloseRequested,
                                                  WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
    EXPECT_FALSE(window->show().has_value());
    EXPECT_FALSE(window->close().has_value());
    EXPECT_FALSE(window->webview().navigate(desktop.local_origin() + "/contract.html").has_value());
    EXPECT_EQ(seen.size(), 4u) << "a window gone asks nothing more";
}

TYPED_TEST(DesktopContract, TheFirstPageIsALocalPageOfTheDesktopsOrigin) {
    auto window = this->open(this->spec("contract-page"));
    ASSERT_TRUE(window);
    const std::string expected = this->rig_.desktop().local_origin() + "/contract.html";
    EXPECT_TRUE(this->rig_.eventually([&] { return window->webview().url() == expected; })) << window->webview().url();
}

TYPED_TEST(DesktopContract, AHiddenWindowShowsAndHidesOnRequest) {
    WindowSpec hidden = this->spec("contract-hidden");
    hidden.visible = false;
    auto window = this->open(hidden);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->is_visible(), false);
    ASSERT_TRUE(window->show().has_value());
    EXPECT_EQ(window->is_visible(), true);
    ASSERT_TRUE(window->hide().has_value());
    EXPECT_EQ(window->is_visible(), false);
    EXPECT_EQ(window->is_minimized(), false);
}

// The desktop starts the view: the `WindowSpec`'s handlers meet the first page, and every document runs
// the engine's transport, then the bridge, then the window's own scripts.
TYPED_TEST(DesktopContract, TheViewStartsWithItsWindowDescriptionsHandlersAndScriptsInOrder) {
    WindowSpec spec = this->spec("contract-start");
    spec.init_scripts = {"/* own 1 */", "/* own 2 */"};
    std::vector<std::string> asked;
    std::vector<PageLoadEvent> loads;
    spec.on_navigation = [&](const std::string& url) {
        asked.push_back(url);
        return true;
    };
    spec.on_page_load = [&](const PageLoadEvent& event) { loads.push_back(event); };
    auto window = this->open(spec);
    ASSERT_TRUE(window);
    const std::string page = this->rig_.desktop().local_origin() + "/contract.html";
    ASSERT_TRUE(this->rig_.eventually([&] {
        return std::ranges::any_of(loads, [](const auto& e) { return e.phase == PageLoadPhase::Finished; });
    }));
    EXPECT_NE(std::ranges::find(asked, page), asked.end());
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads.front().phase, PageLoadPhase::Started);
    EXPECT_EQ(loads.front().url, page);

    std::vector<std::string> expected = this->rig_.transport_and_bridge();
    expected.insert(expected.end(), spec.init_scripts.begin(), spec.init_scripts.end());
    EXPECT_EQ(this->rig_.document_scripts(*window), expected);
}

// Only changes of place and size reach the handler, each as the window system reports it.
TYPED_TEST(DesktopContract, OnlyChangesOfPlaceAndSizeReachTheHandler) {
    auto window = this->open(this->spec("contract-configure"));
    ASSERT_TRUE(window);
    const PhysicalPosition place{150, 120};
    ASSERT_TRUE(window->set_position(place).has_value());
    ASSERT_TRUE(this->rig_.eventually([&] { return window->outer_position() == place; }));
    ASSERT_TRUE(window->set_size({300, 200}).has_value());
    ASSERT_TRUE(this->rig_.eventually([&] { return window->inner_size() == PhysicalSize{300, 200}; }));
    this->rig_.settle();

    std::vector<WindowEvent> events;
    window->set_event_handler([&](const WindowEvent& event) {
        if (event.kind == WindowEventKind::Moved || event.kind == WindowEventKind::Resized) events.push_back(event);
        return false;
    });
    ASSERT_TRUE(window->set_position(place).has_value());
    ASSERT_TRUE(window->set_size({300, 200}).has_value());
    this->rig_.settle();
    EXPECT_TRUE(events.empty()) << events.size() << " events for no change";

    const PhysicalPosition elsewhere{210, 160};
    ASSERT_TRUE(window->set_position(elsewhere).has_value());
    ASSERT_TRUE(this->rig_.eventually([&] { return !events.empty(); }));
    this->rig_.settle();
    for (const WindowEvent& event : events) {
        EXPECT_EQ(event.kind, WindowEventKind::Moved);
        EXPECT_EQ(event.position, elsewhere) << event.position.x << "," << event.position.y;
    }
    events.clear();
    ASSERT_TRUE(window->set_size({340, 200}).has_value());
    ASSERT_TRUE(this->rig_.eventually([&] { return !events.empty(); }));
    this->rig_.settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WindowEventKind::Resized);
    EXPECT_EQ(events[0].size, (PhysicalSize{340, 200}));
    window->set_event_handler(nullptr);
}

// What a handler throws, of whatever type, stays in the framework: it goes to the application's log and
// the event goes on as if the handler had not answered (a close it would have refused goes ahead, a
// navigation it would have allowed does not).
TYPED_TEST(DesktopContract, WhatAHandlerThrowsGoesToTheLogAndTheEventGoesOn) {
    Desktop& desktop = this->rig_.desktop();
    auto window = this->open(this->spec("contract-throws"));
    ASSERT_TRUE(window);
    const std::string page = desktop.local_origin() + "/contract.html";
    ASSERT_TRUE(this->rig_.eventually([&] { return window->webview().url() == page; }));
    window->set_event_handler([](const WindowEvent& event) -> bool {
        if (event.kind == WindowEventKind::CloseRequested) throw 42;
        return false;
    });
    window->webview().set_navigation_handler([](const std::string&) -> bool { throw std::runtime_error("no"); });
    const auto logged = [&](const std::string& line) {
        const auto lines = this->rig_.log_lines();
        return std::ranges::find(lines, line) != lines.end();
    };
    // The engine asks before it leaves the page; the page stays.
    ASSERT_TRUE(window->webview().navigate(desktop.local_origin() + "/elsewhere.html").has_value());
    EXPECT_TRUE(this->rig_.eventually([&] { return logged("the navigation handler failed: no"); }));
    this->rig_.settle();
    EXPECT_EQ(window->webview().url(), page);
    this->rig_.user_close(*window);
    EXPECT_TRUE(this->rig_.eventually([&] { return desktop.find_window("contract-throws") == nullptr; }));
    EXPECT_TRUE(logged("a window event handler failed"));
}

// A page may record from the microphone where the handler allows the document that asks; nothing else
// is ever granted, and no engine is left to ask the user. Each request comes from a window of its own:
// an engine keeps the answer a page had.
TYPED_TEST(DesktopContract, OnlyTheMicrophoneIsGrantedAndOnlyWhereTheHandlerAllowsTheAskingDocument) {
    struct Case {
        const char* name;
        PermissionKind kind;
        std::optional<bool> handler_allows;  // none: no handler
        bool granted;
    };
    const Case cases[] = {{"no handler", PermissionKind::Microphone, std::nullopt, false},
                          {"the handler refuses", PermissionKind::Microphone, false, false},
                          {"a camera", PermissionKind::Other, true, false},
                          {"the handler allows", PermissionKind::Microphone, true, true}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = this->open(this->spec("contract-permissions-" + std::to_string(++number)));
        ASSERT_TRUE(window);
        const std::string page = this->rig_.desktop().local_origin() + "/contract.html";
        ASSERT_TRUE(this->rig_.eventually([&] { return window->webview().url() == page; }));
        std::vector<std::string> asked;
        if (c.handler_allows) {
            window->webview().set_microphone_handler([&asked, allows = *c.handler_allows](const std::string& url) {
                asked.push_back(url);
                return allows;
            });
        }
        EXPECT_EQ(this->rig_.raise_permission_request(*window, c.kind), c.granted);
        const bool handler_asked = c.handler_allows && c.kind == PermissionKind::Microphone;
        EXPECT_EQ(asked, handler_asked ? std::vector<std::string>{page} : std::vector<std::string>{});
        window->webview().set_microphone_handler(nullptr);
    }
}

TYPED_TEST(DesktopContract, PlacesSizesAndCentresOnItsMonitor) {
    auto window = this->open(this->spec("contract-geometry"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->set_position({100, 150}).has_value());
    EXPECT_TRUE(this->rig_.eventually([&] { return window->outer_position() == PhysicalPosition{100, 150}; }));
    ASSERT_TRUE(window->set_size({500, 300}).has_value());
    EXPECT_TRUE(this->rig_.eventually([&] { return window->inner_size() == PhysicalSize{500, 300}; }));

    ASSERT_TRUE(window->center().has_value());
    auto monitor = window->current_monitor();
    ASSERT_TRUE(monitor.has_value());
    ASSERT_TRUE(monitor->has_value());
    const PhysicalPosition middle = centred_position((*monitor)->work_area, window->outer_size().value());
    EXPECT_TRUE(this->rig_.eventually([&] { return window->outer_position() == middle; }))
        << window->outer_position()->x << "," << window->outer_position()->y;
}

// A window on no monitor is centred on the primary one.
TYPED_TEST(DesktopContract, AWindowOffEveryMonitorCentresOnThePrimaryOne) {
    auto window = this->open(this->spec("contract-off-screen"));
    ASSERT_TRUE(window);
    auto primary = this->rig_.desktop().primary_monitor();
    ASSERT_TRUE(primary.has_value() && primary->has_value());
    const PhysicalRect area = (*primary)->work_area;
    const PhysicalPosition away{area.position.x - 20000, area.position.y - 20000};
    // On screen first, so that a window manager's frame is known.
    ASSERT_TRUE(window->set_position({area.position.x + 30, area.position.y + 30}).has_value());
    ASSERT_TRUE(this->rig_.eventually(
        [&] { return window->outer_position() == PhysicalPosition{area.position.x + 30, area.position.y + 30}; }));
    // A window manager may keep it on screen: then it is on the primary monitor all the same.
    ASSERT_TRUE(window->set_position(away).has_value());
    this->rig_.settle();
    ASSERT_TRUE(window->center().has_value());
    EXPECT_TRUE(this->rig_.eventually([&] {
        return window->outer_position() == centred_position(area, window->outer_size().value());
    })) << window->outer_position()->x << "," << window->outer_position()->y;
}

TYPED_TEST(DesktopContract, AWindowLargerThanTheWorkAreaKeepsItsCornerInsideWhenCentred) {
    auto window = this->open(this->spec("contract-large"));
    ASSERT_TRUE(window);
    auto primary = this->rig_.desktop().primary_monitor();
    ASSERT_TRUE(primary.has_value() && primary->has_value());
    const PhysicalRect area = (*primary)->work_area;
    ASSERT_TRUE(window->set_position({area.position.x + 10, area.position.y + 10}).has_value());
    ASSERT_TRUE(window->set_size({area.size.width + 200, 200}).has_value());
    EXPECT_TRUE(this->rig_.eventually([&] { return window->inner_size()->width == area.size.width + 200; }));
    ASSERT_TRUE(window->center().has_value());
    const std::int32_t below = area.position.y + static_cast<std::int32_t>((area.size.height - window->outer_size()->height) / 2);
    EXPECT_TRUE(this->rig_.eventually([&] { return window->outer_position() == PhysicalPosition{area.position.x, below}; }))
        << window->outer_position()->x << "," << window->outer_position()->y;
}

TYPED_TEST(DesktopContract, MenusRefuseDuplicateIdsAndAnswerOnlyForTheirCheckItems) {
    Desktop& desktop = this->rig_.desktop();
    using Kind = MenuItemKind;
    auto twice = desktop.create_menu({{Kind::Normal, "open", "Open"}, {Kind::Check, "open", "Open again"}});
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message, "the menu item id \"open\" is used twice");

    auto menu = desktop.create_menu({{Kind::Normal, "open", "Open"},
                                     {Kind::Separator, "", ""},
                                     {Kind::Separator, "", ""},
                                     {Kind::Check, "autostart", "Start with the session", true, false}});
    ASSERT_TRUE(menu.has_value()) << menu.error().message;
    EXPECT_EQ((*menu)->is_checked("autostart"), false);
    ASSERT_TRUE((*menu)->set_checked("autostart", true).has_value());
    EXPECT_EQ((*menu)->is_checked("autostart"), true);
    for (const char* id : {"open", "missing"}) {
        auto refused = (*menu)->set_checked(id, true);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, "no check item \"" + std::string(id) + "\" in this menu");
        EXPECT_FALSE((*menu)->is_checked(id).has_value());
    }
}

// A desktop shows only its own menus: another desktop's is refused for a popup and for the tray.
TYPED_TEST(DesktopContract, MenusOfAnotherDesktopAreRefused) {
    auto other = this->rig_.fresh_desktop();
    auto foreign = other->create_menu({{MenuItemKind::Normal, "open", "Open"}});
    ASSERT_TRUE(foreign.has_value()) << foreign.error().message;
    auto window = this->open(this->spec("contract-foreign-menu"));
    ASSERT_TRUE(window);
    auto popup = window->popup_menu(**foreign, [] {});
    ASSERT_FALSE(popup.has_value());
    EXPECT_EQ(popup.error().message, "the menu is not one of this desktop's");
    auto tray = this->rig_.desktop().create_tray(TraySpec{"contract-tray", "tip", std::nullopt, false}, *foreign);
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error().message, "the menu is not one of this desktop's");
}

// A right click on the tray's icon opens its menu; a left one only for a tray made so; a tray without a
// menu opens nothing.
TYPED_TEST(DesktopContract, TheTraysMenuOpensOnARightClickAndOnALeftOneOnlyWhenAsked) {
    if constexpr (!TypeParam::kTrayClicksReachTheProgram) {
        GTEST_SKIP() << "the tray host opens the item's menu itself: no click on the icon reaches the program";
    } else {
        Desktop& desktop = this->rig_.desktop();
        auto menu = desktop.create_menu({{MenuItemKind::Normal, "open", "Open"}});
        ASSERT_TRUE(menu.has_value());
        struct Case {
            bool with_menu;
            bool menu_on_left_click;
            bool left, right, other;
        };
        for (const Case& c : {Case{true, false, false, true, false}, Case{true, true, true, true, false},
                              Case{false, true, false, false, false}}) {
            SCOPED_TRACE(std::string(c.with_menu ? "menu" : "no menu") + (c.menu_on_left_click ? ", left asked" : ""));
            auto tray = desktop.create_tray(TraySpec{"contract-tray", "tip", std::nullopt, c.menu_on_left_click},
                                            c.with_menu ? *menu : nullptr);
            ASSERT_TRUE(tray.has_value()) << tray.error().message;
            EXPECT_EQ((*tray)->id(), "contract-tray");
            EXPECT_EQ(this->rig_.raise_tray_click(**tray, TrayClick::Left), c.left);
            EXPECT_EQ(this->rig_.raise_tray_click(**tray, TrayClick::Right), c.right);
            EXPECT_EQ(this->rig_.raise_tray_click(**tray, TrayClick::Other), c.other);
        }
    }
}

TYPED_TEST(DesktopContract, AFilteredRequestGoesToTheOldestViewWhoseFilterMatches) {
    Desktop& desktop = this->rig_.desktop();
    auto first = this->open(this->spec("contract-route-1"));
    auto second = this->open(this->spec("contract-route-2"));
    ASSERT_TRUE(first && second);
    auto empty = second->webview().add_resource_filter("");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "an empty resource filter");
    ASSERT_TRUE(second->webview().add_resource_filter("https://*.contract.test/*").has_value());
    ASSERT_TRUE(first->webview().add_resource_filter("https://app.contract.test/*").has_value());

    EXPECT_EQ(desktop.window_for_resource("https://app.contract.test/a.js"), first);
    EXPECT_EQ(desktop.window_for_resource("https://www.contract.test/a.js"), second);
    EXPECT_EQ(desktop.window_for_resource("https://app.contract.test"), nullptr);
    EXPECT_EQ(desktop.window_for_resource("https://elsewhere.test/"), nullptr);

    ASSERT_TRUE(first->close().has_value());
    EXPECT_TRUE(this->rig_.eventually([&] { return desktop.find_window("contract-route-1") == nullptr; }));
    EXPECT_EQ(desktop.window_for_resource("https://app.contract.test/a.js"), second);
}

// A centred window opens in the middle of the primary work area. Where the window system knows the frame
// only once the window exists (a window manager), the window is centred by its client area first and
// by its frame once that is known, so that the frame the user sees sits in the middle; a window placed
// meanwhile stays where it was placed.
TYPED_TEST(DesktopContract, ACentredWindowOpensInTheMiddleOfThePrimaryWorkAreaByItsFrame) {
    WindowSpec centred = this->spec("contract-centred");
    centred.position.reset();
    centred.center = true;
    WindowSpec then_placed = centred;
    then_placed.label = "contract-centred-then-placed";
    auto window = this->open(centred);
    auto placed = this->open(then_placed);
    ASSERT_TRUE(window && placed);
    auto primary = this->rig_.desktop().primary_monitor();
    ASSERT_TRUE(primary.has_value() && primary->has_value());
    const PhysicalRect area = (*primary)->work_area;
    // Placed before its frame can be known: the loop has not run since the window was made.
    const PhysicalPosition place{area.position.x + 60, area.position.y + 50};
    ASSERT_TRUE(placed->set_position(place).has_value());
    this->rig_.frame_window(*window);
    this->rig_.frame_window(*placed);
    const auto framed = [](Window& w) { return w.outer_size().value_or(PhysicalSize{}) != w.inner_size().value_or(PhysicalSize{}); };
    if (this->rig_.frames_later()) {
        ASSERT_TRUE(this->rig_.eventually([&] { return framed(*window) && framed(*placed); }));
    }
    EXPECT_TRUE(this->rig_.eventually([&] {
        return window->outer_position() == centred_position(area, window->outer_size().value());
    })) << window->outer_position()->x << "," << window->outer_position()->y;
    this->rig_.settle();
    EXPECT_EQ(placed->outer_position(), place) << placed->outer_position()->x << "," << placed->outer_position()->y;
}

// A window manager places a window that maps again as it likes unless told where: the widget came
// back in the middle of the screen, and that place was saved as the user's. The widget is built with no
// place and moved once it is shown.
TYPED_TEST(DesktopContract, AWindowHiddenAndShownAgainComesBackWhereItWas) {
    for (const bool placed_when_built : {true, false}) {
        SCOPED_TRACE(placed_when_built ? "placed when built" : "placed once shown");
        WindowSpec spec = this->spec(placed_when_built ? "contract-return" : "contract-return-unplaced");
        if (!placed_when_built) spec.position.reset();
        auto window = this->open(spec);
        ASSERT_TRUE(window);
        const PhysicalPosition place{300, 200};
        ASSERT_TRUE(window->set_position(place).has_value());
        ASSERT_TRUE(this->rig_.eventually([&] { return window->outer_position() == place; }));
        std::vector<PhysicalPosition> moves;
        window->set_event_handler([&](const WindowEvent& event) {
            if (event.kind == WindowEventKind::Moved) moves.push_back(event.position);
            return false;
        });
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(window->hide().has_value());
            ASSERT_TRUE(this->rig_.eventually([&] { return window->is_visible() == false; }));
            this->rig_.settle();
            // Shown once as shown, once as brought forward (the main window's way back).
            ASSERT_TRUE((round == 0 ? window->show() : window->set_focus()).has_value());
            ASSERT_TRUE(this->rig_.eventually([&] { return window->is_visible() == true; }));
            this->rig_.settle();
            EXPECT_TRUE(this->rig_.eventually([&] { return window->outer_position() == place; }))
                << "round " << round << ": " << window->outer_position()->x << "," << window->outer_position()->y;
        }
        for (const PhysicalPosition& move : moves) EXPECT_EQ(move, place) << move.x << "," << move.y;

        // Moved while hidden, it shows where it was moved to.
        const PhysicalPosition elsewhere{420, 260};
        ASSERT_TRUE(window->hide().has_value());
        ASSERT_TRUE(window->set_position(elsewhere).has_value());
        ASSERT_TRUE(window->show().has_value());
        EXPECT_TRUE(this->rig_.eventually([&] { return window->outer_position() == elsewhere; }))
            << window->outer_position()->x << "," << window->outer_position()->y;
        window->set_event_handler(nullptr);
    }
}

// A message the page sent just before the view moved on must not count as one of the new page's.
TYPED_TEST(DesktopContract, APageMessageCountsOnlyFromTheDocumentShown) {
    auto window = this->open(this->spec("contract-messages"));
    ASSERT_TRUE(window);
    const std::string shown = this->rig_.desktop().local_origin() + "/contract.html";
    ASSERT_TRUE(this->rig_.eventually([&] { return window->webview().url() == shown; }));
    this->rig_.raise_page_message(*window, this->rig_.desktop().local_origin() + "/left.html", "from-left");
    this->rig_.raise_page_message(*window, shown, "from-shown");
    const auto messages = this->rig_.messages_from("contract-messages");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].body, "from-shown");
    EXPECT_EQ(messages[0].page_url, shown);
}

// The hidden windows' pages wait for the first page on screen, and come at once when shown.
TYPED_TEST(DesktopContract, HiddenLocalPagesWaitForThePageOnScreen) {
    auto desktop = this->rig_.fresh_desktop();
    WindowSpec hidden = this->spec("contract-held");
    hidden.visible = false;
    WindowSpec shown_early = this->spec("contract-shown-early");
    shown_early.visible = false;
    auto held = desktop->create_window(hidden);
    auto early = desktop->create_window(shown_early);
    ASSERT_TRUE(held && early);
    this->rig_.settle();
    EXPECT_EQ((*held)->webview().url(), "");
    ASSERT_TRUE((*early)->show().has_value());
    const std::string page = desktop->local_origin() + "/contract.html";
    EXPECT_TRUE(this->rig_.eventually([&] { return (*early)->webview().url() == page; })) << (*early)->webview().url();
    EXPECT_EQ((*held)->webview().url(), "");

    auto main = desktop->create_window(this->spec("contract-on-screen"));
    ASSERT_TRUE(main);
    EXPECT_TRUE(this->rig_.eventually([&] { return (*held)->webview().url() == page; })) << (*held)->webview().url();
    for (const auto& window : {*held, *early, *main}) (void)window->close();
    this->rig_.settle();
}

}  // namespace wrenholm::contract
