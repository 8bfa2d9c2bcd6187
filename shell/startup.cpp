#include "shell/startup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/export_list.h"
#include "app/batch_summary.h"
#include "app/dispatcher.h"
#include "app/leftover_commands.h"
#include "app/product.h"
#include "platform/log_file.h"
#include "platform/save_dialog.h"
#include "app/quarantine_commands.h"
#include "platform/app_files.h"
#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/http.h"
#include "platform/main_thread.h"
#include "platform/message_box.h"
#include "platform/native_window.h"
#include "platform/seams.h"
#include "platform/self_process.h"
#include "platform/tray.h"
#include "platform/web_view.h"
#include "platform/web_view_runtime.h"
#include "shell/app_host.h"
#include "shell/in_process_view.h"
#include "shell/view_channel.h"
#include "sillwork/commands.h"
#include "sillwork/release.h"
#include "sillwork/tray.h"
#include "sillwork/update_folder.h"
#include "sillwork/window.h"

namespace tw::shell {

sillwork::SillworkConfig tidewick_sillwork_config() {
    sillwork::SillworkConfig config;
    config.display_name = app::kProductName;
    config.settings_file_name = app::kSettingsFileName;
    config.main_window_label = "main";
    config.extra_tray_items = {{app::kRefreshItemId, app::kRefreshItemLabel}};
    config.default_settings = {{"alwaysOnTop", false}, {"startMinimised", false}, {"opacity", 1.0}};
    config.offer_hide_item = true;
    config.offer_always_on_top_item = false;
    config.auto_show_main_window = true;
    return config;
}

bool wants_start_minimised(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--start-minimised") != args.end();
}

namespace {

// The installer's switch that carries its ready signal, and how long it may take to set it.
constexpr const char* kInstallerReadySwitch = "/HANDOFF=";
constexpr std::chrono::seconds kInstallerReadyBound{60};

// Release builds keep the web view's developer tools, context menu, zoom and status bar off.
#ifdef NDEBUG
constexpr bool kDeveloperBuild = false;
#else
constexpr bool kDeveloperBuild = true;
#endif

// The first show's rule: not when asked to start minimised (switch or setting), not when the
// library's automatic show is off, not twice.
bool may_show_first(sillwork::App& app, bool start_minimised_switch) {
    if (start_minimised_switch) return false;
    const sillwork::SillworkState* state = app.state();
    if (state == nullptr || !state->auto_show_main_window) return false;
    return !sillwork::read_settings(app).start_minimised;
}

// The main window is first shown once its page has loaded (the page-load hook): shown earlier it
// would stand blank until the page has drawn itself. Should the page never finish loading, the
// window is shown all the same after this long, so that a start never ends without a window.
constexpr int kFirstShowBoundMs = 10000;

// Waits kFirstShowBoundMs, then shows the main window unless it has been shown or focused
// meanwhile. Ends early, and at once, when the program ends.
class FirstShowFallback {
  public:
    FirstShowFallback(sillwork::App& app, bool start_minimised_switch) {
        thread_ = std::thread([this, &app, start_minimised_switch] {
            for (const auto wait : {kFirstShowBoundMs}) {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, std::chrono::milliseconds(wait),
                                   [this] { return stop_; })) {
                    return;
                }
                lock.unlock();
                if (app.main_focused || app.main_shown_once ||
                    !may_show_first(app, start_minimised_switch)) {
                    return;
                }
                sillwork::show_main_window(app);
            }
        });
    }
    ~FirstShowFallback() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// How long the program may take to end once its quit steps have begun. Every wait on the way is
// bounded or cancelled by itself (update requests are cancelled, probes superseded, the view
// told to quit); this is the bound of them all together, for whatever the system holds up
// (a web request Wine does not cancel, a slow scheduler, a folder walk in a slow file system).
// Past it the program ends at once, with status 0: the user chose to quit.
constexpr auto kQuitBound = std::chrono::seconds(5);

class QuitDeadline {
  public:
    explicit QuitDeadline(DiagnosticLog& log) : log_(log) {}
    QuitDeadline(const QuitDeadline&) = delete;
    QuitDeadline& operator=(const QuitDeadline&) = delete;
    ~QuitDeadline() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Starts the clock; later calls do nothing.
    void arm() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || ended_) return;
        try {
            thread_ = std::thread([this] {
                std::unique_lock waiting(mutex_);
                if (wake_.wait_for(waiting, kQuitBound, [this] { return ended_; })) return;
                log_.error("quitting took longer than " + std::to_string(kQuitBound.count()) +
                           " s: ending now");
                platform::end_process_now(0);
            });
        } catch (...) {
            // No thread: the quit goes on without a bound.
        }
    }

  private:
    DiagnosticLog& log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ended_ = false;
    std::thread thread_;
};

// Passes every event on to the pages; when an uninstall batch ends while the main window is
// not shown, the tray icon gives its summary as a notice.
class BatchNoticeEvents final : public EventSink {
  public:
    BatchNoticeEvents(EventSink& pages, sillwork::App& app) : pages_(pages), app_(app) {}

  protected:
    void deliver(std::string_view event, const nlohmann::ordered_json& payload) override {
        pages_.emit(event, payload);
        std::optional<std::string> summary = tally_.observe(event, payload);
        if (summary && !sillwork::main_window_shown(app_)) {
            sillwork::notify_from_tray(app_, app::kBatchNoticeTitle, std::move(*summary));
        }
    }

  private:
    EventSink& pages_;
    sillwork::App& app_;
    app::BatchTally tally_;
};

}  // namespace

int run_tidewick(const std::vector<std::string>& args, std::ostream& err) {
    const auto fail = [&err](const std::string& error) {
        err << "error while running Tidewick: " << error << "\n";
        err.flush();
        return kExitStartupFailed;
    };
    const bool start_minimised_switch = wants_start_minimised(args);
    const AppConfig& config = builtin_app_config();
    StderrLog log;
    // Destroyed last: it bounds everything the quit waits for, destructors included.
    QuitDeadline quit_deadline(log);

    std::unique_ptr<platform::MainThread> main = platform::make_main_thread();
    if (!main) return fail("the event loop cannot be made on this system");
    std::unique_ptr<platform::TrayFacility> tray = platform::make_system_tray();

    // The view. On Windows the system web view draws the windows inside this process; under Wine,
    // where no web view runtime runs, tidewick-view does, from beside the executable.
    auto kind = choose_view(std::getenv("TIDEWICK_VIEW"), platform::running_under_wine());
    if (!kind) return fail(kind.error());
    std::unique_ptr<platform::WebViewRuntime> runtime;
    std::unique_ptr<ProcessViewLauncher> launcher;
    ViewFactory make_view;
    if (kind.value() == ViewKind::SystemWebView) {
        auto loaded = platform::load_system_web_view(app::kAppIdentifier);
        if (!loaded) {
            // The line first: the box waits for the user.
            const int status = fail(loaded.error());
            platform::system_message_boxes().show_error(app::kProductName, loaded.error());
            return status;
        }
        runtime = std::move(loaded).value();
        log.info("view: the system web view, " + runtime->description());
        make_view = [&runtime, &main, &log](ViewHandlers handlers) -> std::unique_ptr<View> {
            InProcessViewOptions options;
            options.document_script = shell_interface_script();
            options.developer_mode = kDeveloperBuild;
            options.tell_user = [](const std::string& text) {
                platform::system_message_boxes().show_error(app::kProductName, text);
            };
            options.set_opacity = [](platform::NativeHandle window, double opacity) {
                (void)platform::system_native_windows().set_alpha(window,
                                                                  sillwork::opacity_alpha(opacity));
            };
            return std::make_unique<InProcessView>(*runtime, *main, std::move(handlers), log,
                                                   std::move(options));
        };
    } else {
        auto view_program = ProcessViewLauncher::program_beside_executable();
        if (!view_program) return fail(view_program.error());
        log.info("view: tidewick-view (GTK) at " + view_program.value());
        launcher = std::make_unique<ProcessViewLauncher>(view_program.value());
        make_view = [&launcher, &log](ViewHandlers handlers) -> std::unique_ptr<View> {
            return std::make_unique<ViewChannel>(*launcher, std::move(handlers), log);
        };
    }
    AppHost host(config, *main, *tray, make_view, log);
    AppHostHooks hooks;

    // Services, in order. The link opener: links the page follows go to the default handler.
    hooks.open_link = [&log](const std::string& url) {
        if (auto failed = platform::open_external_link(url)) log.error(failed->message);
    };
    // The single-instance guard: a second launch shows this instance's window and ends.
    sillwork::App* running_app = nullptr;
    auto claim = platform::claim_single_instance(
        app::kAppIdentifier, args, [&running_app, &log](std::vector<std::string>, std::string) {
            log.info("launched again: showing the window");
            if (running_app != nullptr) sillwork::show_main_window(*running_app);
        });
    if (!claim) return fail(claim.error());
    if (claim.value().already_running) return 0;
    // The start-with-Windows entry: a logon task that starts this executable.
    std::unique_ptr<platform::Autostart> autostart =
        platform::make_logon_task_autostart(app::kAutostartTaskName);
    // The update service.
    sillwork::ReleaseUpdateService updates(
        sillwork::UpdateConfig{std::string(config.updates.endpoint),
                               std::string(config.updates.public_key),
                               std::string(config.updates.windows_install_mode)},
        std::string(config.version),
        sillwork::ReleaseSeams{platform::system_https_client(), platform::system_private_files(),
                               [] {
                                   return sillwork::fresh_update_folder(
                                       platform::system_private_files(),
                                       platform::system_folder_permissions(),
                                       std::string(app::kAppIdentifier));
                               },
                               [](const std::string& program, const std::vector<std::string>& a) {
                                   return platform::start_and_await_ready(
                                       program, a, kInstallerReadySwitch, kInstallerReadyBound);
                               },
                               // The usual quit steps (tray icon removed, windows destroyed),
                               // once the installer has taken over.
                               [&running_app] {
                                   if (running_app != nullptr) sillwork::begin_quit(*running_app);
                               }});
    sillwork::App app(host,
                      {platform::system_app_files(), *autostart, platform::system_native_windows(),
                       platform::system_message_boxes(), updates, std::cerr});
    running_app = &app;
    // The page-load hook: the first show once the main window's page has loaded.
    hooks.page_load = [&app, start_minimised_switch](const std::string& window, LoadPhase phase) {
        if (phase != LoadPhase::Finished || window != sillwork::main_window_label(app)) return;
        sillwork::main_page_loaded(app);
        if (app.main_shown_once || !may_show_first(app, start_minimised_switch)) return;
        sillwork::show_main_window(app);
    };

    // The size probe's gate and the command dispatcher: the program's commands, then the tray
    // library's settings commands.
    auto probe_gate = std::make_shared<size::SizeProbeGate>();
    // The program's events go to the pages; a batch that ends while nobody sees the window is
    // also told from the tray icon.
    // Made before the tasks, so that it outlives every task that reports to it.
    BatchNoticeEvents events(host.page_events(), app);
    platform::SystemSeams system;
    // What the quarantine's tasks use, made before the tasks, which end first.
    auto purge_days = std::make_shared<std::atomic<double>>(std::nan(""));
    std::mutex quarantine_log_mutex;
    // Removal checks each item against the scan's own deny-list again, and takes only what the
    // last scan proposed for the program.
    app::SystemDenyCheck deny_check(system.seams(), app::system_leftover_seams().places);
    auto proposals = std::make_shared<app::LeftoverProposals>();
    TaskRunner tasks;
    // Uninstall batches and the update's installation exclude each other through the tray
    // library's gate: a batch is refused while an update installs, an update waits for a batch.
    app::ProgramCommands program(system.seams(), events, tasks, probe_gate,
                                 app::ProbeFolders::Listed, &app.install_gate());
    // The quarantine of leftovers. Its purge age is the "quarantineDays" setting, read at start
    // (none until then: the default).
    app::QuarantineCommands quarantine(
        app::system_quarantine_seams(system.seams().registry, deny_check,
                                     [&quarantine_log_mutex](const std::string& line) {
                                         std::lock_guard lock(quarantine_log_mutex);
                                         std::cerr << line << std::endl;
                                     }),
        tasks, proposals, [purge_days]() -> std::optional<double> {
            const double days = purge_days->load();
            if (std::isnan(days)) return std::nullopt;
            return days;
        });
    // Each batch saves what the leftover scan needs before every uninstaller starts.
    app::LeftoverCommands leftover_commands(system.seams(), app::system_leftover_seams(), tasks,
                                            proposals);
    program.set_program_hooks(leftover_commands.batch_hooks());
    sillwork::SettingsCommands settings_commands(app);
    sillwork::QuitCommands quit_commands(app);
    // "Export list…": the system's save dialog, and the file written here.
    app::ExportCommands export_commands(system.seams(), platform::system_save_dialog(),
                                        platform::computer_name, app::local_date_today);
    CommandChain commands;
    commands.add(program);
    commands.add(quarantine);
    commands.add(leftover_commands);
    commands.add(settings_commands);
    commands.add(quit_commands);
    commands.add(export_commands);
    // A quit the user chose for when the uninstall ends goes ahead then.
    program.on_batches_ended([&app] { sillwork::work_ended(app); });
    host.set_commands(commands);

    // The window-event handler: closing the main window hides it unless the program quits.
    hooks.window_event = [&app](const std::string& window, const sillwork::WindowEvent& event) {
        return sillwork::handle_window_event(app, window, event);
    };
    host.set_hooks(std::move(hooks));

    // The program list is made while the view starts and loads the page, which asks for it
    // first thing.
    program.start_early_list();
    // Build: the main window, hidden, on the embedded page.
    if (auto built = host.build(); !built) return fail(built.error());

    // The set-up step.
    sillwork::SillworkConfig sillwork_config = tidewick_sillwork_config();
    sillwork_config.busy = [&program] { return program.batch_running(); };
    sillwork_config.busy_quit_question = "An uninstall is running.";
    // Quitting: a size probe under way ends at its next folder.
    sillwork_config.cancel_work = [probe_gate] { probe_gate->generation.fetch_add(1); };
    // First of the quit steps, on the main thread that made the claim: the name goes, so that a
    // launch from now on starts a working copy instead of handing over to this one, and the
    // rest of the quit runs against the clock.
    sillwork_config.quit_begins = [&claim, &quit_deadline, &running_app] {
        running_app = nullptr;
        claim.value().guard.reset();
        quit_deadline.arm();
    };
    sillwork_config.work_name = "uninstall";
    if (auto failed = sillwork::init_sillwork(app, sillwork_config)) return fail(failed->message);
    if (auto failed = sillwork::create_tray(app, std::string(config.product_name))) {
        return fail(failed->message);
    }
    const sillwork::PersistedSettings saved = sillwork::read_settings(app);
    sillwork::apply_always_on_top(app, saved.always_on_top);
    sillwork::apply_opacity(app, saved.opacity);
    if (auto days = saved.extra.find("quarantineDays");
        days != saved.extra.end() && days->second.is_number()) {
        purge_days->store(days->second.get<double>());
    }
    // Interrupted removals are rolled back and old quarantines purged, off the main thread.
    if (auto not_started = tasks.spawn(quarantine.housekeeping_job())) {
        std::cerr << "[quarantine] not checked at start: " << *not_started << std::endl;
    }
    // The first show comes with the page (the page-load hook); the fallback only guards a page
    // that never loads.
    std::unique_ptr<FirstShowFallback> fallback;
    if (may_show_first(app, start_minimised_switch)) {
        fallback = std::make_unique<FirstShowFallback>(app, start_minimised_switch);
    }
    // Frameless: the page draws its own title bar and buttons.
    if (auto window = sillwork::find_main_window(app)) window->set_decorations(false);
    // The start-with-Windows entry follows the setting. Asking the Task Scheduler can take a
    // while (a second and more under Wine), and the main thread must not wait for it: the first
    // show is already queued there.
    std::thread autostart_sync([&app] { sillwork::sync_autostart(app); });

    const int status = main->run();
    autostart_sync.join();
    fallback.reset();
    host.shutdown();
    running_app = nullptr;
    return status;
}

}  // namespace tw::shell
