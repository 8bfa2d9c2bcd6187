// Our own declarations of the system web view's COM interfaces: only the interfaces Tidewick
// uses, and in each only the slots up to the last method it calls. The interface identifiers
// and the order of the methods (the vtable) are the platform's published facts; the text here is
// ours. Every fact, with the public page it was read from, is in the table of
// tests/win/webview2_abi_test.cpp, which checks these declarations against it.
//
// Each interface is written once as a list of its slots after IUnknown's three, in order:
//     X(method, (parameters))
// The list makes the C++ interface here and, in the tests, a recorder that proves each slot's
// position. Slots Tidewick never calls are placeholders: the right name in the right place,
// with no parameters; calling one through this declaration would be a fault.
//
// Strings the web view hands out (LPWSTR*) are allocated with CoTaskMemAlloc and freed by the
// caller with CoTaskMemFree. Every method is __stdcall (x64: the one calling convention).
#pragma once

#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace tw::webview2 {

// The event registration token: a 64-bit value passed by value.
struct EventToken {
    // The typed add_ slots in the ICoreWebView2 list write this value through their last argument,
    // an EventToken*. It is a single 64-bit field, 8 bytes, because the runtime fills it in
    // directly, so adding a member or narrowing the type would break the binary layout. The value
    // identifies one registration of one event. The remove_ slots are placeholders here, so giving
    // a handler back first needs the token parameter added to that slot.
    std::int64_t value;
};

// Enumerations used, with the platform's values.
enum WebResourceContext : int { kWebResourceContextAll = 0 };
// get_ProcessFailedKind writes through an int*, and a ProcessFailedKind* does not convert to that,
// so read into a plain int and compare it with these names, which convert to int by themselves.
// The fixed underlying type means that an int outside 0 to 2 can still be cast to this enum
// without undefined behaviour. Newer runtimes report further kinds, so a switch over these three
// needs a default branch.
enum ProcessFailedKind : int {
    kBrowserProcessExited = 0,
    kRenderProcessExited = 1,
    kRenderProcessUnresponsive = 2,
};

// The lists below name one another in a circle: ICoreWebView2 takes a navigation handler, and that
// handler's Invoke takes an ICoreWebView2 back. No order of definitions could satisfy that, so all
// 24 names are declared first. This is enough because the lists use them only through pointers. A
// new interface needs three entries: its name here, its TW_WV2_ list of slots, and its row in
// TW_WV2_INTERFACES.
struct ICoreWebView2;
// Reached through the Invoke of the controller-completed handler. Its list has to run as far as
// get_CoreWebView2, the 23rd entry: with IUnknown's methods at 0 to 2, that is vtable index 25, or
// byte 200 on x64. Dropping any placeholder before it would make the call land on another method.
struct ICoreWebView2Controller;
// The first object the program receives, and the start of the chain: the exported creation
// function delivers an environment to its handler, CreateCoreWebView2Controller delivers a
// controller to a second handler, get_CoreWebView2 gives the view, and get_Settings gives the
// view's settings. The first two steps finish through callbacks, so code that needs the view has
// to run from the controller handler or later.
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
// Although the platform derives this from the earlier settings versions, here it derives straight
// from IUnknown and repeats their slots. C++ therefore sees no relation to ICoreWebView2Settings,
// and neither pointer converts to the other. Go through QueryInterface with
// IID_ICoreWebView2Settings3, be ready for it to fail on an older runtime, and release the pointer
// it gives separately from the first one.
struct ICoreWebView2Settings3;
struct ICoreWebView2Deferral;
struct ICoreWebView2WebResourceRequest;
// Made by the environment's CreateWebResourceResponse, not by the view or the event arguments.
// Code that answers a resource request therefore needs the environment at hand as well as the
// arguments it was given.
struct ICoreWebView2WebResourceResponse;
// The arguments objects belong to the runtime and reach a handler as plain in-parameters. By COM's
// rules the pointer is borrowed for the length of the call, so a handler that wants to keep one
// past its return has to call AddRef on it and Release it later.
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
// From here on the roles are reversed: the program implements these interfaces and the runtime
// calls them. A list for an object the runtime supplies may stop early, since the real vtable
// simply goes on past the declared part. A handler's list must be complete, because the runtime
// calls through the vtable built from it. An implementation also has to supply QueryInterface,
// AddRef and Release, which stay pure virtual in the generated struct.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;

// clang-format off

// The environment: makes controllers and resource responses.
#define TW_WV2_ICoreWebView2Environment(X)                                                        \
    X(CreateCoreWebView2Controller, (HWND parent,                                                 \
                                     ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done)) \
    X(CreateWebResourceResponse, (IStream* content, int status_code, LPCWSTR reason_phrase,       \
                                  LPCWSTR headers, ICoreWebView2WebResourceResponse** response))  \
    X(get_BrowserVersionString, (LPWSTR* version))

// The controller: the view's place in our window.
#define TW_WV2_ICoreWebView2Controller(X)                                                         \
    X(get_IsVisible, (BOOL* visible))                                                             \
    X(put_IsVisible, (BOOL visible))                                                              \
    X(get_Bounds, (RECT* bounds))                                                                 \
    X(put_Bounds, (RECT bounds))                                                                  \
    X(get_ZoomFactor, ())                                                                         \
    X(put_ZoomFactor, ())                                                                         \
    X(add_ZoomFactorChanged, ())                                                                  \
    X(remove_ZoomFactorChanged, ())                                                               \
    X(SetBoundsAndZoomFactor, ())                                                                 \
    X(MoveFocus, (int reason))                                                                    \
    X(add_MoveFocusRequested, ())                                                                 \
    X(remove_MoveFocusRequested, ())                                                              \
    X(add_GotFocus, ())                                                                           \
    X(remove_GotFocus, ())                                                                        \
    X(add_LostFocus, ())                                                                          \
    X(remove_LostFocus, ())                                                                       \
    X(add_AcceleratorKeyPressed, ())                                                              \
    X(remove_AcceleratorKeyPressed, ())                                                           \
    X(get_ParentWindow, (HWND* parent))                                                           \
    X(put_ParentWindow, (HWND parent))                                                            \
    X(NotifyParentWindowPositionChanged, ())                                                      \
    X(Close, ())                                                                                  \
    X(get_CoreWebView2, (ICoreWebView2** view))

// The web view itself.
#define TW_WV2_ICoreWebView2(X)                                                                   \
    X(get_Settings, (ICoreWebView2Settings** settings))                                           \
    X(get_Source, (LPWSTR* uri))                                                                  \
    X(Navigate, (LPCWSTR uri))                                                                    \
    X(NavigateToString, ())                                                                       \
    X(add_NavigationStarting, (ICoreWebView2NavigationStartingEventHandler* handler,              \
                               EventToken* token))                                                \
    X(remove_NavigationStarting, ())                                                              \
    X(add_ContentLoading, ())                                                                     \
    X(remove_ContentLoading, ())                                                                  \
    X(add_SourceChanged, ())                                                                      \
    X(remove_SourceChanged, ())                                                                   \
    X(add_HistoryChanged, ())                                                                     \
    X(remove_HistoryChanged, ())                                                                  \
    X(add_NavigationCompleted, (ICoreWebView2NavigationCompletedEventHandler* handler,            \
                                EventToken* token))                                               \
    X(remove_NavigationCompleted, ())                                                             \
    X(add_FrameNavigationStarting, ())                                                            \
    X(remove_FrameNavigationStarting, ())                                                         \
    X(add_FrameNavigationCompleted, ())                                                           \
    X(remove_FrameNavigationCompleted, ())                                                        \
    X(add_ScriptDialogOpening, ())                                                                \
    X(remove_ScriptDialogOpening, ())                                                             \
    X(add_PermissionRequested, ())                                                                \
    X(remove_PermissionRequested, ())                                                             \
    X(add_ProcessFailed, (ICoreWebView2ProcessFailedEventHandler* handler, EventToken* token))    \
    X(remove_ProcessFailed, ())                                                                   \
    X(AddScriptToExecuteOnDocumentCreated, (LPCWSTR script,                                       \
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done))                  \
    X(RemoveScriptToExecuteOnDocumentCreated, ())                                                 \
    X(ExecuteScript, (LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done))          \
    X(CapturePreview, ())                                                                         \
    X(Reload, ())                                                                                 \
    X(PostWebMessageAsJson, (LPCWSTR json))                                                       \
    X(PostWebMessageAsString, ())                                                                 \
    X(add_WebMessageReceived, (ICoreWebView2WebMessageReceivedEventHandler* handler,              \
                               EventToken* token))                                                \
    X(remove_WebMessageReceived, ())                                                              \
    X(CallDevToolsProtocolMethod, ())                                                             \
    X(get_BrowserProcessId, ())                                                                   \
    X(get_CanGoBack, ())                                                                          \
    X(get_CanGoForward, ())                                                                       \
    X(GoBack, ())                                                                                 \
    X(GoForward, ())                                                                              \
    X(GetDevToolsProtocolEventReceiver, ())                                                       \
    X(Stop, ())                                                                                   \
    X(add_NewWindowRequested, (ICoreWebView2NewWindowRequestedEventHandler* handler,              \
                               EventToken* token))                                                \
    X(remove_NewWindowRequested, ())                                                              \
    X(add_DocumentTitleChanged, ())                                                               \
    X(remove_DocumentTitleChanged, ())                                                            \
    X(get_DocumentTitle, ())                                                                      \
    X(AddHostObjectToScript, ())                                                                  \
    X(RemoveHostObjectFromScript, ())                                                             \
    X(OpenDevToolsWindow, ())                                                                     \
    X(add_ContainsFullScreenElementChanged, ())                                                   \
    X(remove_ContainsFullScreenElementChanged, ())                                                \
    X(get_ContainsFullScreenElement, ())                                                          \
    X(add_WebResourceRequested, (ICoreWebView2WebResourceRequestedEventHandler* handler,          \
                                 EventToken* token))                                              \
    X(remove_WebResourceRequested, ())                                                            \
    X(AddWebResourceRequestedFilter, (LPCWSTR uri, int context))

// The view's settings.
#define TW_WV2_ICoreWebView2Settings(X)                                                           \
    X(get_IsScriptEnabled, ())                                                                    \
    X(put_IsScriptEnabled, ())                                                                    \
    X(get_IsWebMessageEnabled, ())                                                                \
    X(put_IsWebMessageEnabled, (BOOL enabled))                                                    \
    X(get_AreDefaultScriptDialogsEnabled, ())                                                     \
    X(put_AreDefaultScriptDialogsEnabled, ())                                                     \
    X(get_IsStatusBarEnabled, ())                                                                 \
    X(put_IsStatusBarEnabled, (BOOL enabled))                                                     \
    X(get_AreDevToolsEnabled, ())                                                                 \
    X(put_AreDevToolsEnabled, (BOOL enabled))                                                     \
    X(get_AreDefaultContextMenusEnabled, ())                                                      \
    X(put_AreDefaultContextMenusEnabled, (BOOL enabled))                                          \
    X(get_AreHostObjectsAllowed, ())                                                              \
    X(put_AreHostObjectsAllowed, (BOOL allowed))                                                  \
    X(get_IsZoomControlEnabled, ())                                                               \
    X(put_IsZoomControlEnabled, (BOOL enabled))

// The settings' third version (runtime 1.0.864.35 and later), asked of the settings object with
// QueryInterface: the first version's slots, the second's two, then its own two.
#define TW_WV2_ICoreWebView2Settings3(X)                                                          \
    X(get_IsScriptEnabled, ())                                                                    \
    X(put_IsScriptEnabled, ())                                                                    \
    X(get_IsWebMessageEnabled, ())                                                                \
    X(put_IsWebMessageEnabled, (BOOL enabled))                                                    \
    X(get_AreDefaultScriptDialogsEnabled, ())                                                     \
    X(put_AreDefaultScriptDialogsEnabled, ())                                                     \
    X(get_IsStatusBarEnabled, ())                                                                 \
    X(put_IsStatusBarEnabled, (BOOL enabled))                                                     \
    X(get_AreDevToolsEnabled, ())                                                                 \
    X(put_AreDevToolsEnabled, (BOOL enabled))                                                     \
    X(get_AreDefaultContextMenusEnabled, ())                                                      \
    X(put_AreDefaultContextMenusEnabled, (BOOL enabled))                                          \
    X(get_AreHostObjectsAllowed, ())                                                              \
    X(put_AreHostObjectsAllowed, (BOOL allowed))                                                  \
    X(get_IsZoomControlEnabled, ())                                                               \
    X(put_IsZoomControlEnabled, (BOOL enabled))                                                   \
    X(get_IsBuiltInErrorPageEnabled, ())                                                          \
    X(put_IsBuiltInErrorPageEnabled, ())                                                          \
    X(get_UserAgent, ())                                                                          \
    X(put_UserAgent, ())                                                                          \
    X(get_AreBrowserAcceleratorKeysEnabled, ())                                                   \
    X(put_AreBrowserAcceleratorKeysEnabled, (BOOL enabled))

// The empty parameter list is the method's real signature here, not a placeholder, so Complete can
// be called through this declaration. The same holds for the controller's Close. An empty list
// alone therefore does not tell the two cases apart: check the platform's signature before calling
// such a slot.
#define TW_WV2_ICoreWebView2Deferral(X)                                                           \
    X(Complete, ())

// put_Uri is never called but has to stay, since it holds index 4 and so keeps get_Method at index
// 5 (three IUnknown methods, then get_Uri at 3). Each of the two getters allocates a new string on
// every call, so a handler that reads both the address and the method has two strings to free,
// including on its early returns.
#define TW_WV2_ICoreWebView2WebResourceRequest(X)                                                 \
    X(get_Uri, (LPWSTR* uri))                                                                     \
    X(put_Uri, ())                                                                                \
    X(get_Method, (LPWSTR* method))

// get_Content passes out an interface pointer rather than a string, so the caller gives it back
// with Release, not CoTaskMemFree. The stream keeps a read position: code that reads it through
// moves that position for whoever reads the same stream next. The two placeholders at 4 and 5 keep
// get_StatusCode at index 6.
#define TW_WV2_ICoreWebView2WebResourceResponse(X)                                                \
    X(get_Content, (IStream** content))                                                           \
    X(put_Content, ())                                                                            \
    X(get_Headers, ())                                                                            \
    X(get_StatusCode, (int* status_code))

// A handler reads the request through get_Request, builds an answer with the environment's
// CreateWebResourceResponse, and hands it over with put_Response. The pointers obtained from
// get_Request and from the environment each carry a reference that the handler must Release.
// Passing the response to put_Response does not use up the handler's own reference, since under
// COM's rules a callee that keeps an in-parameter takes its own.
#define TW_WV2_ICoreWebView2WebResourceRequestedEventArgs(X)                                      \
    X(get_Request, (ICoreWebView2WebResourceRequest** request))                                   \
    X(get_Response, (ICoreWebView2WebResourceResponse** response))                                \
    X(put_Response, (ICoreWebView2WebResourceResponse* response))

// get_Source gives the address of the document that sent the message, which lets a handler decide
// whether to accept it before parsing. get_WebMessageAsJson gives JSON text and not the bare
// value: a page that posts the string go is received as four characters, the two letters with
// their quotation marks, so even a plain string has to go through a JSON parser.
#define TW_WV2_ICoreWebView2WebMessageReceivedEventArgs(X)                                        \
    X(get_Source, (LPWSTR* source))                                                               \
    X(get_WebMessageAsJson, (LPWSTR* json))

// put_Cancel is the sixth entry, index 8, which is why the unused slots between it and get_Uri are
// listed. Its argument is a BOOL, a 32-bit integer, and get_Cancel writes all four bytes, so pass
// it the address of a BOOL and not of a one-byte C++ bool, or it would overwrite the memory beside
// it.
#define TW_WV2_ICoreWebView2NavigationStartingEventArgs(X)                                        \
    X(get_Uri, (LPWSTR* uri))                                                                     \
    X(get_IsUserInitiated, ())                                                                    \
    X(get_IsRedirected, ())                                                                       \
    X(get_RequestHeaders, ())                                                                     \
    X(get_Cancel, (BOOL* cancel))                                                                 \
    X(put_Cancel, (BOOL cancel))

// Read get_IsSuccess first: the error status explains a navigation that did not succeed. The
// status is declared as int in place of the platform's enumeration, which has the same size, so
// codes can be logged or compared as numbers without declaring them all here.
#define TW_WV2_ICoreWebView2NavigationCompletedEventArgs(X)                                       \
    X(get_IsSuccess, (BOOL* success))                                                             \
    X(get_WebErrorStatus, (int* status))

// Setting put_Handled to TRUE without supplying a window through put_NewWindow keeps the runtime
// from opening a window of its own, after which the handler can use the address from get_Uri as it
// sees fit. Left unhandled, the request goes on to the runtime's default popup. The two NewWindow
// slots hold indexes 4 and 5, so that put_Handled falls at 6.
#define TW_WV2_ICoreWebView2NewWindowRequestedEventArgs(X)                                        \
    X(get_Uri, (LPWSTR* uri))                                                                     \
    X(put_NewWindow, ())                                                                          \
    X(get_NewWindow, ())                                                                          \
    X(put_Handled, (BOOL handled))

// The kind decides how much is lost. After kBrowserProcessExited the view and its controller are
// no longer usable and have to be created again, whereas after kRenderProcessExited the view still
// exists and can be navigated again.
#define TW_WV2_ICoreWebView2ProcessFailedEventArgs(X)                                             \
    X(get_ProcessFailedKind, (int* kind))

// The handlers Tidewick implements: one Invoke each.
#define TW_WV2_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler(X)                      \
    X(Invoke, (HRESULT result, ICoreWebView2Environment* environment))
// Given as the last argument of CreateCoreWebView2Controller, whose own HRESULT says only whether
// the request was started; the outcome arrives here in result. Test result before using
// controller, and call AddRef to keep it, since the reference passed in is the runtime's. The
// callback comes through the message loop of the thread that made the call, so blocking that
// thread to wait for it would stall it for good.
#define TW_WV2_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler(X)                       \
    X(Invoke, (HRESULT result, ICoreWebView2Controller* controller))
// Registering this handler is not enough to have it called: the event is raised only for requests
// that match a filter added with AddWebResourceRequestedFilter, whose second argument can be
// kWebResourceContextAll to match every kind of resource.
#define TW_WV2_ICoreWebView2WebResourceRequestedEventHandler(X)                                   \
    X(Invoke, (ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args))
// Raised for messages the page posts, provided that web messages are enabled in the settings
// through put_IsWebMessageEnabled. Replies go the other way, through PostWebMessageAsJson on
// sender, which expects well-formed JSON text.
#define TW_WV2_ICoreWebView2WebMessageReceivedEventHandler(X)                                     \
    X(Invoke, (ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args))
// Redirects raise this event again, so one navigation can reach Invoke more than once with
// different addresses. A rule about permitted addresses has to be applied on every call, not just
// the first.
#define TW_WV2_ICoreWebView2NavigationStartingEventHandler(X)                                     \
    X(Invoke, (ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args))
// This is called for failed navigations as well as successful ones, so being called does not mean
// that the page loaded; the arguments' get_IsSuccess tells which it was.
#define TW_WV2_ICoreWebView2NavigationCompletedEventHandler(X)                                    \
    X(Invoke, (ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args))
#define TW_WV2_ICoreWebView2NewWindowRequestedEventHandler(X)                                     \
    X(Invoke, (ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args))
#define TW_WV2_ICoreWebView2ProcessFailedEventHandler(X)                                          \
    X(Invoke, (ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args))
// The id is a const in-parameter, unlike the LPWSTR* results of the getters, so the handler must
// not free it and has to copy it if it is needed after Invoke returns. It names the registered
// script for RemoveScriptToExecuteOnDocumentCreated. A page already loading may miss the script,
// so wait for this callback before calling Navigate if the first page depends on it.
#define TW_WV2_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler(X)                \
    X(Invoke, (HRESULT result, LPCWSTR id))
// result_json is the script's value encoded as JSON, borrowed for the length of the call: the
// script 1 + 2 gives the text 3, a string comes with its quotation marks, and undefined gives
// null. A successful result therefore does not show that the script returned anything useful.
#define TW_WV2_ICoreWebView2ExecuteScriptCompletedHandler(X)                                      \
    X(Invoke, (HRESULT result, LPCWSTR result_json))

// Every interface with its identifier (the GUID's fields in order).
#define TW_WV2_INTERFACES(X)                                                                       \
    X(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc) \
    X(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f) \
    X(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e) \
    X(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00) \
    X(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba) \
    X(ICoreWebView2Deferral, 0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0) \
    X(ICoreWebView2WebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5) \
    X(ICoreWebView2WebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9) \
    X(ICoreWebView2WebResourceRequestedEventArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a) \
    X(ICoreWebView2WebMessageReceivedEventArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49) \
    X(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49) \
    X(ICoreWebView2NavigationCompletedEventArgs, 0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1) \
    X(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9) \
    X(ICoreWebView2ProcessFailedEventArgs, 0x8155a9a4, 0x1474, 0x4a86, 0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca) \
    X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d) \
    X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c) \
    X(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71) \
    X(ICoreWebView2WebMessageReceivedEventHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2) \
    X(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3) \
    X(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c) \
    X(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51) \
    X(ICoreWebView2ProcessFailedEventHandler, 0x79e0aea4, 0x990b, 0x42d9, 0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1) \
    X(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, 0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17) \
    X(ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc)

// clang-format on

// A COM interface has no destructor in its vtable: objects go with their last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#define TW_WV2_DECLARE_SLOT(method, parameters) \
    virtual HRESULT STDMETHODCALLTYPE method parameters = 0;
// The name is pasted onto TW_WV2_ to find that interface's list, which is then expanded with
// TW_WV2_DECLARE_SLOT as its X; the variadic part swallows the eleven GUID numbers, which are not
// needed here. For ICoreWebView2Deferral this yields a struct derived from IUnknown with one pure
// virtual, Complete(). Each slot's parameters are wrapped in parentheses in the lists so that
// their commas do not split them into several macro arguments.
#define TW_WV2_DECLARE_INTERFACE(name, ...) \
    struct name : IUnknown {                \
        TW_WV2_##name(TW_WV2_DECLARE_SLOT)  \
    };
// This one line defines all 24 interfaces, and it must stand before the #undef lines, as both
// helper macros are expanded here. The order of the rows does not matter, thanks to the forward
// declarations, but the order of slots within a list becomes the vtable. A row with no matching
// list fails to compile, while a list with no row leaves its interface incomplete. The structs
// carry no identifier of their own, so QueryInterface has to be given the IID_ constant by name.
TW_WV2_INTERFACES(TW_WV2_DECLARE_INTERFACE)
#undef TW_WV2_DECLARE_INTERFACE
#undef TW_WV2_DECLARE_SLOT
#pragma GCC diagnostic pop

// The identifiers, as constants named IID_{interface}.
#define TW_WV2_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID IID_##name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
TW_WV2_INTERFACES(TW_WV2_DEFINE_IID)
#undef TW_WV2_DEFINE_IID

// The runtime's environment-creation export, found by name in EmbeddedBrowserWebView.dll:
// (check for a running instance, runtime kind: 0 = installed, user-data folder, options (may be
// null), completion handler).
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace tw::webview2
