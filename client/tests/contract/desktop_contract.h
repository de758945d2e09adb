// What every desktop adapter must agree on: the rules the core holds (labels, menu ids, the first page,
// centring, where a window shows again, which page messages count, the hidden pages' start-up order,
// where a filtered request goes) and the window operations the shell builds on. One typed suite, run by
// each test program against the desktops it can make.
//
// The including file first declares, in namespace wrenholm::contract, `DesktopContractRigs`: a
// testing::Types of rigs. A rig has a `kName`, makes its desktop and moves its clock:
//   Desktop& desktop();                         the desktop under test, with hooks installed
//   bool eventually(std::function<bool()>);     runs the loop until the condition holds (bounded)
//   void settle();                              runs what is ready now
//   void prepare_page(const std::string& path); makes the local origin answer the path with a page
//   std::vector<IpcMessage> messages_from(const std::string& label) const;
//   std::unique_ptr<Desktop> fresh_desktop();   a desktop of its own that has let no hidden page go
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

    ASSERT_TRUE(window->close().has_value());
    EXPECT_TRUE(this->rig_.eventually([&] { return desktop.find_window("contract-a") == nullptr; }));
    // The label is free again.
    EXPECT_TRUE(this->open(this->spec("contract-a")));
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

TYPED_TEST(DesktopContract, ACentredWindowOpensInTheMiddleOfThePrimaryWorkArea) {
    WindowSpec centred = this->spec("contract-centred");
    centred.position.reset();
    centred.center = true;
    auto window = this->open(centred);
    ASSERT_TRUE(window);
    auto primary = this->rig_.desktop().primary_monitor();
    ASSERT_TRUE(primary.has_value() && primary->has_value());
    const double scale = (*primary)->scale_factor;
    // The frame is not known before the window exists: its client area is what is centred.
    const PhysicalPosition middle = centred_position(
        (*primary)->work_area, PhysicalSize{static_cast<std::uint32_t>(320 * scale), static_cast<std::uint32_t>(240 * scale)});
    EXPECT_TRUE(this->rig_.eventually([&] { return window->outer_position() == middle; }))
        << window->outer_position()->x << "," << window->outer_position()->y;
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
    window->webview().report_page_message(this->rig_.desktop().local_origin() + "/left.html", "from-left");
    window->webview().report_page_message(shown, "from-shown");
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
