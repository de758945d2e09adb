#include "platform/win/dialogs_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "bounded_wait.h"
#include "platform/win/wide_text.h"

namespace wrenholm {
namespace {

// A loop that only keeps what is posted, so the test decides when it runs.
class HeldLoop final : public EventLoop {
public:
    void post(Task task) override { tasks.push_back(std::move(task)); }
    TimerId post_after(std::chrono::milliseconds, Task task) override {
        tasks.push_back(std::move(task));
        return tasks.size();
    }
    void cancel_timer(TimerId) override {}
    [[nodiscard]] bool is_loop_thread() const override { return true; }
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return {}; }
    int run(Task) override { return 0; }
    void exit(int) override {}

    std::vector<Task> tasks;
};

struct SeenBox {
    std::wstring title;
    std::wstring text;
    bool has_owner = true;
};

// Every box this thread opens is read once its dialog has set itself up, then answered with its OK
// button, so a box that blocks returns without a user.
SeenBox* g_seen = nullptr;

LRESULT CALLBACK answer_box(int code, WPARAM wparam, LPARAM lparam) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && call->message == WM_INITDIALOG && g_seen != nullptr) {
        const HWND box = call->hwnd;
        wchar_t buffer[512] = {};
        GetWindowTextW(box, buffer, 512);
        g_seen->title = buffer;
        // The message's static control has the id 0xFFFF in every MessageBox.
        GetDlgItemTextW(box, 0xFFFF, buffer, 512);
        g_seen->text = buffer;
        g_seen->has_owner = GetWindow(box, GW_OWNER) != nullptr;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

class DialogsWinTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen;
        hook = SetWindowsHookExW(WH_CALLWNDPROCRET, &answer_box, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
    }
    void TearDown() override {
        UnhookWindowsHookEx(hook);
        g_seen = nullptr;
    }

    HHOOK hook = nullptr;
    SeenBox seen;
    HeldLoop loop;
    DialogsWin dialogs{loop};
};

TEST_F(DialogsWinTest, BlockingBoxShowsTitleAndTextWithoutOwner) {
    dialogs.show_error_blocking("开机自启动设置失败", "拒绝访问 (os error 5)");
    EXPECT_EQ(seen.title, L"开机自启动设置失败");
    EXPECT_EQ(seen.text, L"拒绝访问 (os error 5)");
    EXPECT_FALSE(seen.has_owner);
}

// The box stands on a thread of its own, the caller and its loop go on; it ends when the box is closed.
TEST_F(DialogsWinTest, NonBlockingBoxOpensOnAThreadOfItsOwn) {
    dialogs.show_error("无法打开下载", "无法打开系统浏览器（2）。");
    EXPECT_TRUE(loop.tasks.empty());
    HWND box = nullptr;
    ASSERT_TRUE(bounded::poll_until([&] {
        box = FindWindowW(L"#32770", L"无法打开下载");
        return box != nullptr;
    }));
    EXPECT_NE(GetWindowThreadProcessId(box, nullptr), GetCurrentThreadId());
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    wchar_t text[256] = {};
    ASSERT_TRUE(bounded::poll_until([&] { return GetDlgItemTextW(box, 0xFFFF, text, 256) > 0; }));
    EXPECT_STREQ(text, L"无法打开系统浏览器（2）。");
    EXPECT_TRUE(seen.title.empty()) << "nothing was shown on this thread";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(bounded::poll_until([&] { return IsWindow(box) == FALSE; }));
}

}  // namespace
}  // namespace wrenholm
