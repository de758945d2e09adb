// The shipped program, wrenholm-launcher, with the front end it ships: its bootstrap page
// ("desktop-bootstrap.html" and "client-lines.js") is the main window's only road to the online front
// end. What the test knows it learns from outside, as in the smoke test: the load trace, the pages'
// console lines, the files the program writes, its exit code and what it leaves in the runtime folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "build_settings.h"
#include "program/child_process.h"
#include "program/program_fixture.h"

namespace wrenholm::program_test {
namespace {

// The online front end of a line's host.
std::string front_end_url(std::string_view host) {
    return "https://" + std::string(host) + "/?clientVersion=" + std::string(build_settings::package_version);
}

class ShippedPages : public ProgramTest {
protected:
    ChildProcess* launch() { return ProgramTest::launch(WRENHOLM_LAUNCHER); }

    [[nodiscard]] fs::path line_file() const { return data_dir_ / "client-line.txt"; }
    [[nodiscard]] fs::path socket_file() const {
        return fs::path(environment_.at("XDG_RUNTIME_DIR")) / "cn.quorvane.wrenholm-si.sock";
    }

    // Ends the client with the signal and checks that it left as on "quit": exit code 0, its socket gone.
    void end_with(ChildProcess& client, int signal) {
        client.signal(signal);
        const auto status = client.wait(deadline());
        ASSERT_TRUE(status) << "the client did not end on signal " << signal << "\n" << report(client);
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(client);
        EXPECT_FALSE(fs::exists(socket_file())) << "signal " << signal << " left the socket behind";
        ASSERT_TRUE(client.read_to_end(deadline()));
    }
};

// At every start the bootstrap page enters the stored line at once and the client stores it again.
TEST_F(ShippedPages, TheStoredLineIsEnteredAtOnce) {
    const struct {
        std::optional<std::string> stored;
        std::string_view host;
        std::string written;
        int ending_signal;
    } cases[] = {
        {std::nullopt, build_settings::app_host, "edgeone", SIGTERM},
        {"cloudflare\n  ", build_settings::main_host, "cloudflare", SIGINT},
        {"Cloudflare", build_settings::app_host, "edgeone", SIGHUP},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(line_file(), ignored);
        if (c.stored) {
            fs::create_directories(data_dir_);
            std::ofstream(line_file(), std::ios::binary) << *c.stored;
        }
        ChildProcess* launched = launch();
        ASSERT_NE(launched, nullptr);
        ChildProcess& client = *launched;
        const auto page = client.wait_for_line(load_line("load-finished", bootstrap_url()), 0, deadline());
        ASSERT_TRUE(page) << report(client);
        const auto online = client.wait_for_line(load_line("load-started", front_end_url(c.host)), *page, deadline());
        ASSERT_TRUE(online) << c.written << "\n" << report(client);
        EXPECT_EQ(read_file(line_file()), c.written);
        end_with(client, c.ending_signal);
    }
}

// When the line cannot be stored the page says so (on screen and in the console) and stays, with its
// button enabled for a retry; the main window never leaves for the network.
TEST_F(ShippedPages, AFailureShowsTheReportAndStays) {
    // A file where the application data folder belongs: the line cannot be written.
    fs::create_directories(data_dir_.parent_path());
    std::ofstream(data_dir_) << "in the way";
    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;
    const auto page = client.wait_for_line(load_line("load-finished", bootstrap_url()), 0, deadline());
    ASSERT_TRUE(page) << report(client);
    const auto reported = client.wait_for_line(
        [](const std::string& line) { return line.find("未能打开线路：") != std::string::npos; }, *page, deadline());
    ASSERT_TRUE(reported) << report(client);
    EXPECT_NE(client.lines()[*reported].find("。可重新选择后重试。"), std::string::npos) << client.lines()[*reported];
    end_with(client, SIGTERM);
    for (const auto& line : client.lines()) {
        EXPECT_EQ(line.find("load-started https://"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace wrenholm::program_test
