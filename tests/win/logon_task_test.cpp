// The start-with-Windows entry through the real Task Scheduler: the registered task as the
// scheduler hands it back, the old Run value's removal, and a task another user owns. Each test
// uses a task name of its own and deletes what it made.
//
// Wine's scheduler keeps a task's registration information and settings but drops its
// triggers, its principal (user, logon type, run level) and its action's command, so those
// parts of the document are checked in tests/unit/logon_task_xml_test.cpp; here the scheduler
// accepting the document as a whole, and what it keeps, are checked.
#include <windows.h>

#include <sddl.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/logon_task_xml.h"
#include "platform/win32/wide.h"

namespace tw {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The scheduler's root folder, on a thread that has COM.
class SchedulerForTest {
  public:
    SchedulerForTest() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskService, reinterpret_cast<void**>(&service_)))) {
            return;
        }
        VARIANT none;
        VariantInit(&none);
        BSTR root = SysAllocString(L"\\");
        if (SUCCEEDED(service_->Connect(none, none, none, none))) service_->GetFolder(root, &root_);
        SysFreeString(root);
    }
    ~SchedulerForTest() {
        if (root_ != nullptr) root_->Release();
        if (service_ != nullptr) service_->Release();
        CoUninitialize();
    }
    SchedulerForTest(const SchedulerForTest&) = delete;
    SchedulerForTest& operator=(const SchedulerForTest&) = delete;

    bool ready() const { return root_ != nullptr; }

    // The registered task's XML as the scheduler gives it, or nothing when there is no task.
    std::optional<std::string> task_xml(const std::string& name) {
        IRegisteredTask* task = nullptr;
        BSTR path = SysAllocString(widen(name).c_str());
        const HRESULT hr = root_->GetTask(path, &task);
        SysFreeString(path);
        if (FAILED(hr)) return std::nullopt;
        BSTR xml = nullptr;
        std::optional<std::string> text;
        if (SUCCEEDED(task->get_Xml(&xml)) && xml != nullptr) text = narrow(xml);
        SysFreeString(xml);
        task->Release();
        return text;
    }

    // Registers a logon task for `user` under `name`, as another user's Tidewick would.
    bool register_for(const std::string& name, const std::string& user) {
        const std::string xml =
            platform::logon_task_xml({user, "\"C:\\T\\tidewick.exe\"", "another user's"});
        BSTR path = SysAllocString(widen(name).c_str());
        BSTR text = SysAllocString(widen(xml).c_str());
        VARIANT none;
        VariantInit(&none);
        IRegisteredTask* registered = nullptr;
        const HRESULT hr = root_->RegisterTask(path, text, TASK_CREATE_OR_UPDATE, none, none,
                                               TASK_LOGON_INTERACTIVE_TOKEN, none, &registered);
        if (registered != nullptr) registered->Release();
        SysFreeString(path);
        SysFreeString(text);
        return SUCCEEDED(hr);
    }

    void remove(const std::string& name) {
        BSTR path = SysAllocString(widen(name).c_str());
        root_->DeleteTask(path, 0);
        SysFreeString(path);
    }

  private:
    ITaskService* service_ = nullptr;
    ITaskFolder* root_ = nullptr;
};

std::wstring run_key() {
    return widen(platform::kRunKeyPath);
}

void set_run_value(const std::string& name, const std::wstring& data) {
    RegSetKeyValueW(HKEY_CURRENT_USER, run_key().c_str(), widen(name).c_str(), REG_SZ, data.c_str(),
                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

bool run_value_exists(const std::string& name) {
    return RegGetValueW(HKEY_CURRENT_USER, run_key().c_str(), widen(name).c_str(), RRF_RT_ANY,
                        nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string current_user_sid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[512];
    DWORD size = sizeof buffer;
    GetTokenInformation(token, TokenUser, buffer, size, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    const std::string sid = narrow(text);
    LocalFree(text);
    return sid;
}

std::string unique_name(const char* what) {
    return std::string("TidewickTest-") + what + "-" + std::to_string(GetCurrentProcessId());
}

TEST(LogonTask, EnableRegistersTheElevatedLogonTaskAndDisableDeletesIt) {
    const std::string name = unique_name("own");
    const std::string exe = "C:\\Program Files\\Tidewick\\tidewick.exe";
    SchedulerForTest scheduler;
    ASSERT_TRUE(scheduler.ready()) << "the Task Scheduler cannot be reached";
    set_run_value(name, L"\"C:\\Old\\tidewick.exe\"");  // an older version's logon value

    auto autostart = platform::make_logon_task_autostart(name, exe);
    EXPECT_FALSE(autostart->is_enabled());
    const auto enabled = autostart->enable();
    ASSERT_FALSE(enabled.has_value()) << enabled->message;
    EXPECT_TRUE(autostart->is_enabled());
    EXPECT_FALSE(run_value_exists(name)) << "the old Run value is still there";

    const auto xml = scheduler.task_xml(name);
    ASSERT_TRUE(xml.has_value()) << "no task named " << name;
    const std::string user = current_user_sid();
    EXPECT_EQ(platform::logon_task_account(*xml), user) << *xml;
    for (const std::string& part :
         {"<Description>Starts " + name + " when you sign in.</Description>",
          std::string("<StartWhenAvailable>true</StartWhenAvailable>"),
          std::string("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"),
          std::string("<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"),
          std::string("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"),
          std::string("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"),
          std::string("<Priority>5</Priority>")}) {
        EXPECT_NE(xml->find(part), std::string::npos) << "missing " << part << " in\n" << *xml;
    }

    // Enabling again replaces the task; disabling deletes it, and a second time is no error.
    set_run_value(name, L"\"C:\\Old\\tidewick.exe\"");
    EXPECT_FALSE(autostart->enable().has_value());
    const auto disabled = autostart->disable();
    ASSERT_FALSE(disabled.has_value()) << disabled->message;
    EXPECT_FALSE(autostart->is_enabled());
    EXPECT_FALSE(scheduler.task_xml(name).has_value()) << "the task is still registered";
    EXPECT_FALSE(run_value_exists(name)) << "the old Run value is still there";
    EXPECT_FALSE(autostart->disable().has_value());
}

TEST(LogonTask, AnotherUsersTaskIsNotOursToReportOrDelete) {
    const std::string name = unique_name("other");
    SchedulerForTest scheduler;
    ASSERT_TRUE(scheduler.ready());
    ASSERT_TRUE(scheduler.register_for(name, "S-1-5-21-1111-2222-3333-1001"));

    auto autostart = platform::make_logon_task_autostart(name, "C:\\T\\tidewick.exe");
    EXPECT_FALSE(autostart->is_enabled());
    EXPECT_FALSE(autostart->disable().has_value());
    EXPECT_TRUE(scheduler.task_xml(name).has_value()) << "another user's task was deleted";

    // Turning it on for this user takes the task over.
    ASSERT_FALSE(autostart->enable().has_value());
    EXPECT_TRUE(autostart->is_enabled());
    EXPECT_FALSE(autostart->disable().has_value());
    EXPECT_FALSE(scheduler.task_xml(name).has_value());
    scheduler.remove(name);
}

}  // namespace
}  // namespace tw
