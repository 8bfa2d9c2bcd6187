// Our declarations of the system web view's interfaces (platform/win32/webview2_abi.h) against
// the platform's published facts. The table below is written by hand, apart from the header:
// for every interface its identifier and the vtable slot of each of its methods (0-based; 0..2
// are IUnknown's), each with the public page it was read from. The tests then check that the
// header's identifiers are the table's and, through the vtable the compiler laid out, that the
// method in each declared slot is the one the table names there.
#include "platform/win32/webview2_abi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tw {
namespace {

// One row of the hand-written order of methods. The name has to be spelled as the header spells
// it, because the recorders report the stringized method name and the two are compared as text.
struct SlotFact {
    std::string_view method;
    // Position in the whole vtable, with IUnknown's three methods counted, so an interface's first
    // own method is 3. It can therefore index Declared::in_slot directly, with no offset.
    int slot;
};

// What the table says about one interface. The text members are views of string literals, which
// live as long as the program, so copying a fact or destroying the vector that held it leaves the
// views valid. Storing a view of a temporary string here would break that.
struct InterfaceFact {
    // The key that joins the two sides: it must equal the text that #name yields for the same
    // interface in declared_interfaces().
    std::string_view name;
    // Compared character for character with the output of guid_text(), so the braces, the hyphens
    // and the upper-case digits are all part of the value. The same identifier written in lower
    // case would count as a mismatch.
    std::string_view iid;
    // Where the identifier was read. TheTableIsWhole only requires that it isn't empty, so a row
    // can't be added without saying where it comes from.
    std::string_view iid_read_at;
    // Where the order of the methods was read. It's printed when a slot doesn't match, so that the
    // reader can go from the failure to the page and see which side is wrong.
    std::string_view order_read_at;
    // Own methods only, without IUnknown's, in ascending order from slot 3. The slot comparison
    // stops at the first entry beyond what the header declares, and so depends on this order.
    std::vector<SlotFact> slots;
};

// Every interface's methods in vtable order, as far as the pages list them (the whole of each
// interface, so that the header may declare more of it later without a new table).
std::vector<InterfaceFact> published_facts() {
    // Each row gives the five members of InterfaceFact by position: name, identifier, the two
    // sources, then the slots. Adjacent string literals join into one, so a long source split over
    // several lines is still one member, and the commas alone separate the members. The vector is
    // built anew on each call, so a caller that keeps pointers into it must also keep the vector.
    return {
        {"ICoreWebView2Environment",
         "{B96D755E-0319-4E92-A296-23436F46A1FC}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2Environment.cs",
         "https://docs.rs/webview2-com-sys/0.34.0/webview2_com_sys/Microsoft/Web/WebView2/Win32/"
         "struct.ICoreWebView2Environment_Vtbl.html",
         {{"CreateCoreWebView2Controller", 3},
          {"CreateWebResourceResponse", 4},
          {"get_BrowserVersionString", 5},
          {"add_NewBrowserVersionAvailable", 6},
          {"remove_NewBrowserVersionAvailable", 7}}},
        {"ICoreWebView2Controller",
         "{4D00C0D1-9434-4EB6-8078-8697A560334F}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "8b55c5ec4364d1efd611c2fd79b3c80460278dc0/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2Controller.cs",
         "https://docs.rs/webview2-com-sys/0.34.0/webview2_com_sys/Microsoft/Web/WebView2/Win32/"
         "struct.ICoreWebView2Controller_Vtbl.html (24 fields with IUnknown's); "
         "https://github.com/jchv/go-webview2/blob/042a5c91e2733fc787953cb45815d758d5979cf8/"
         "pkg/edge/ICoreWebView2Controller.go",
         {{"get_IsVisible", 3},
          {"put_IsVisible", 4},
          {"get_Bounds", 5},
          {"put_Bounds", 6},
          {"get_ZoomFactor", 7},
          {"put_ZoomFactor", 8},
          {"add_ZoomFactorChanged", 9},
          {"remove_ZoomFactorChanged", 10},
          {"SetBoundsAndZoomFactor", 11},
          {"MoveFocus", 12},
          {"add_MoveFocusRequested", 13},
          {"remove_MoveFocusRequested", 14},
          {"add_GotFocus", 15},
          {"remove_GotFocus", 16},
          {"add_LostFocus", 17},
          {"remove_LostFocus", 18},
          {"add_AcceleratorKeyPressed", 19},
          {"remove_AcceleratorKeyPressed", 20},
          {"get_ParentWindow", 21},
          {"put_ParentWindow", 22},
          {"NotifyParentWindowPositionChanged", 23},
          {"Close", 24},
          {"get_CoreWebView2", 25}}},
        {"ICoreWebView2",
         "{76ECEACB-0462-4D94-AC83-423A6793775E}",
         "https://github.com/kant2002/WinFormsComInterop/blob/"
         "4d7d143a974c9309e51c399044fc4ea19eef6299/facades/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2.cs",
         "https://docs.rs/webview2-com-sys/0.30.0/webview2_com_sys/Microsoft/Web/WebView2/Win32/"
         "struct.ICoreWebView2_Vtbl.html (59 fields with IUnknown's); "
         "https://github.com/jchv/go-webview2/blob/08d3d30d13ebe6c44404c8158e17ed9a5373641d/"
         "pkg/edge/corewebview2.go",
         {{"get_Settings", 3},
          {"get_Source", 4},
          {"Navigate", 5},
          {"NavigateToString", 6},
          {"add_NavigationStarting", 7},
          {"remove_NavigationStarting", 8},
          {"add_ContentLoading", 9},
          {"remove_ContentLoading", 10},
          {"add_SourceChanged", 11},
          {"remove_SourceChanged", 12},
          {"add_HistoryChanged", 13},
          {"remove_HistoryChanged", 14},
          {"add_NavigationCompleted", 15},
          {"remove_NavigationCompleted", 16},
          {"add_FrameNavigationStarting", 17},
          {"remove_FrameNavigationStarting", 18},
          {"add_FrameNavigationCompleted", 19},
          {"remove_FrameNavigationCompleted", 20},
          {"add_ScriptDialogOpening", 21},
          {"remove_ScriptDialogOpening", 22},
          {"add_PermissionRequested", 23},
          {"remove_PermissionRequested", 24},
          {"add_ProcessFailed", 25},
          {"remove_ProcessFailed", 26},
          {"AddScriptToExecuteOnDocumentCreated", 27},
          {"RemoveScriptToExecuteOnDocumentCreated", 28},
          {"ExecuteScript", 29},
          {"CapturePreview", 30},
          {"Reload", 31},
          {"PostWebMessageAsJson", 32},
          {"PostWebMessageAsString", 33},
          {"add_WebMessageReceived", 34},
          {"remove_WebMessageReceived", 35},
          {"CallDevToolsProtocolMethod", 36},
          {"get_BrowserProcessId", 37},
          {"get_CanGoBack", 38},
          {"get_CanGoForward", 39},
          {"GoBack", 40},
          {"GoForward", 41},
          {"GetDevToolsProtocolEventReceiver", 42},
          {"Stop", 43},
          {"add_NewWindowRequested", 44},
          {"remove_NewWindowRequested", 45},
          {"add_DocumentTitleChanged", 46},
          {"remove_DocumentTitleChanged", 47},
          {"get_DocumentTitle", 48},
          {"AddHostObjectToScript", 49},
          {"RemoveHostObjectFromScript", 50},
          {"OpenDevToolsWindow", 51},
          {"add_ContainsFullScreenElementChanged", 52},
          {"remove_ContainsFullScreenElementChanged", 53},
          {"get_ContainsFullScreenElement", 54},
          {"add_WebResourceRequested", 55},
          {"remove_WebResourceRequested", 56},
          {"AddWebResourceRequestedFilter", 57},
          {"RemoveWebResourceRequestedFilter", 58},
          {"add_WindowCloseRequested", 59},
          {"remove_WindowCloseRequested", 60}}},
        {"ICoreWebView2Settings",
         "{E562E4F0-D7FA-43AC-8D71-C05150499F00}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2Settings.cs",
         "https://docs.rs/webview2-sys/0.1.0/webview2_sys/struct.ICoreWebView2SettingsVTable.html; "
         "https://github.com/jchv/go-webview2/blob/042a5c91e2733fc787953cb45815d758d5979cf8/"
         "pkg/edge/ICoreWebView2Settings.go",
         {{"get_IsScriptEnabled", 3},
          {"put_IsScriptEnabled", 4},
          {"get_IsWebMessageEnabled", 5},
          {"put_IsWebMessageEnabled", 6},
          {"get_AreDefaultScriptDialogsEnabled", 7},
          {"put_AreDefaultScriptDialogsEnabled", 8},
          {"get_IsStatusBarEnabled", 9},
          {"put_IsStatusBarEnabled", 10},
          {"get_AreDevToolsEnabled", 11},
          {"put_AreDevToolsEnabled", 12},
          {"get_AreDefaultContextMenusEnabled", 13},
          {"put_AreDefaultContextMenusEnabled", 14},
          {"get_AreHostObjectsAllowed", 15},
          {"put_AreHostObjectsAllowed", 16},
          {"get_IsZoomControlEnabled", 17},
          {"put_IsZoomControlEnabled", 18},
          {"get_IsBuiltInErrorPageEnabled", 19},
          {"put_IsBuiltInErrorPageEnabled", 20}}},
        // The third version of the settings: the first version's eighteen slots, the second
        // version's two (UserAgent), then its own two.
        {"ICoreWebView2Settings3",
         "{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}",
         "https://docs.rs/webview2-com-sys/0.33.0/webview2_com_sys/Microsoft/Web/WebView2/Win32/"
         "struct.ICoreWebView2Settings3.html; https://learn.microsoft.com/en-us/microsoft-edge/"
         "webview2/reference/win32/icorewebview2settings3 (derives from ICoreWebView2Settings2)",
         "https://docs.rs/webview2-sys/0.1.1/x86_64-pc-windows-msvc/webview2_sys/"
         "struct.ICoreWebView2Settings3VTable.html (the second version's table, then "
         "Get/PutAreBrowserAcceleratorKeysEnabled); https://docs.rs/webview2-sys/0.1.1/"
         "x86_64-pc-windows-msvc/webview2_sys/struct.ICoreWebView2Settings2VTable.html",
         {{"get_IsScriptEnabled", 3},
          {"put_IsScriptEnabled", 4},
          {"get_IsWebMessageEnabled", 5},
          {"put_IsWebMessageEnabled", 6},
          {"get_AreDefaultScriptDialogsEnabled", 7},
          {"put_AreDefaultScriptDialogsEnabled", 8},
          {"get_IsStatusBarEnabled", 9},
          {"put_IsStatusBarEnabled", 10},
          {"get_AreDevToolsEnabled", 11},
          {"put_AreDevToolsEnabled", 12},
          {"get_AreDefaultContextMenusEnabled", 13},
          {"put_AreDefaultContextMenusEnabled", 14},
          {"get_AreHostObjectsAllowed", 15},
          {"put_AreHostObjectsAllowed", 16},
          {"get_IsZoomControlEnabled", 17},
          {"put_IsZoomControlEnabled", 18},
          {"get_IsBuiltInErrorPageEnabled", 19},
          {"put_IsBuiltInErrorPageEnabled", 20},
          {"get_UserAgent", 21},
          {"put_UserAgent", 22},
          {"get_AreBrowserAcceleratorKeysEnabled", 23},
          {"put_AreBrowserAcceleratorKeysEnabled", 24}}},
        {"ICoreWebView2Deferral",
         "{C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2Deferral.cs",
         "https://docs.rs/webview2-com/0.33.0/webview2_com/Microsoft/Web/WebView2/Win32/"
         "trait.ICoreWebView2Deferral_Impl.html",
         {{"Complete", 3}}},
        {"ICoreWebView2WebResourceRequest",
         "{97055CD4-512C-4264-8B5F-E3F446CEA6A5}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2WebResourceRequest.cs",
         "https://docs.rs/webview2-sys/latest/webview2_sys/"
         "trait.ICoreWebView2WebResourceRequest.html",
         {{"get_Uri", 3},
          {"put_Uri", 4},
          {"get_Method", 5},
          {"put_Method", 6},
          {"get_Content", 7},
          {"put_Content", 8},
          {"get_Headers", 9}}},
        {"ICoreWebView2WebResourceResponse",
         "{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2WebResourceResponse.cs",
         "https://docs.rs/webview2-sys/latest/webview2_sys/"
         "trait.ICoreWebView2WebResourceResponse.html",
         {{"get_Content", 3},
          {"put_Content", 4},
          {"get_Headers", 5},
          {"get_StatusCode", 6},
          {"put_StatusCode", 7},
          {"get_ReasonPhrase", 8},
          {"put_ReasonPhrase", 9}}},
        {"ICoreWebView2WebResourceRequestedEventArgs",
         "{453E667F-12C7-49D4-BE6D-DDBE7956F57A}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2WebResourceRequestedEventArgs.cs",
         "https://docs.rs/webview2-sys/latest/webview2_sys/"
         "trait.ICoreWebView2WebResourceRequestedEventArgs.html",
         {{"get_Request", 3},
          {"get_Response", 4},
          {"put_Response", 5},
          {"GetDeferral", 6},
          {"get_ResourceContext", 7}}},
        {"ICoreWebView2WebMessageReceivedEventArgs",
         "{0F99A40C-E962-4207-9E92-E3D542EFF849}",
         "https://github.com/kant2002/WinFormsComInterop/blob/"
         "8cf188cd463ff52c2ff7fb8dcb326d3d359bf608/facades/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2WebMessageReceivedEventArgs.cs",
         "https://docs.rs/webview2-sys/latest/webview2_sys/"
         "trait.ICoreWebView2WebMessageReceivedEventArgs.html",
         {{"get_Source", 3}, {"get_WebMessageAsJson", 4}, {"TryGetWebMessageAsString", 5}}},
        {"ICoreWebView2NavigationStartingEventArgs",
         "{5B495469-E119-438A-9B18-7604F25F2E49}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2NavigationStartingEventArgs.cs",
         "https://docs.rs/webview2-sys/0.1.1/webview2_sys/"
         "trait.ICoreWebView2NavigationStartingEventArgs.html",
         {{"get_Uri", 3},
          {"get_IsUserInitiated", 4},
          {"get_IsRedirected", 5},
          {"get_RequestHeaders", 6},
          {"get_Cancel", 7},
          {"put_Cancel", 8},
          {"get_NavigationId", 9}}},
        {"ICoreWebView2NavigationCompletedEventArgs",
         "{30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2NavigationCompletedEventArgs.cs",
         "https://docs.rs/webview2-sys/latest/webview2_sys/"
         "trait.ICoreWebView2NavigationCompletedEventArgs.html",
         {{"get_IsSuccess", 3}, {"get_WebErrorStatus", 4}, {"get_NavigationId", 5}}},
        {"ICoreWebView2NewWindowRequestedEventArgs",
         "{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2NewWindowRequestedEventArgs.cs",
         "https://docs.rs/webview2-sys/latest/webview2_sys/"
         "trait.ICoreWebView2NewWindowRequestedEventArgs.html",
         {{"get_Uri", 3},
          {"put_NewWindow", 4},
          {"get_NewWindow", 5},
          {"put_Handled", 6},
          {"get_Handled", 7},
          {"get_IsUserInitiated", 8},
          {"GetDeferral", 9},
          {"get_WindowFeatures", 10}}},
        {"ICoreWebView2ProcessFailedEventArgs",
         "{8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}",
         "https://github.com/kant2002/WinFormsComInterop/blob/"
         "8cf188cd463ff52c2ff7fb8dcb326d3d359bf608/facades/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2ProcessFailedEventArgs.cs",
         "https://docs.rs/webview2-sys/0.1.1/webview2_sys/"
         "trait.ICoreWebView2ProcessFailedEventArgs.html",
         {{"get_ProcessFailedKind", 3}}},
        // The handlers: one Invoke each, read from the same pages as their identifiers (and
        // the reference's handler pages, e.g. https://learn.microsoft.com/en-us/microsoft-edge/
        // webview2/reference/win32/icorewebview2webresourcerequestedeventhandler).
        {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
         "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}",
         "https://github.com/kant2002/WinFormsComInterop/blob/"
         "3463aab3294d4d079f350eb3ba71edc72de993fe/facades/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
         "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2WebResourceRequestedEventHandler",
         "{AB00B74C-15F1-4646-80E8-E76341D25D71}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "f598f6845ceb62e03f390b8ba03298397091a923/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2WebResourceRequestedEventHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2WebMessageReceivedEventHandler",
         "{57213F19-00E6-49FA-8E07-898EA01ECBD2}",
         "https://github.com/kant2002/WinFormsComInterop/blob/"
         "8cf188cd463ff52c2ff7fb8dcb326d3d359bf608/facades/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2WebMessageReceivedEventHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2NavigationStartingEventHandler",
         "{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "8b55c5ec4364d1efd611c2fd79b3c80460278dc0/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2NavigationStartingEventHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2NavigationCompletedEventHandler",
         "{D33A35BF-1C49-4F98-93AB-006E0533FE1C}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "8b55c5ec4364d1efd611c2fd79b3c80460278dc0/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2NavigationCompletedEventHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2NewWindowRequestedEventHandler",
         "{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}",
         "https://github.com/kant2002/WinFormsComInterop/blob/"
         "8cf188cd463ff52c2ff7fb8dcb326d3d359bf608/facades/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2NewWindowRequestedEventHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2ProcessFailedEventHandler",
         "{79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}",
         "https://github.com/kant2002/WinFormsComInterop/blob/HEAD/facades/"
         "Microsoft.Web.WebView2.Core/Raw/ICoreWebView2ProcessFailedEventHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler",
         "{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}",
         "https://github.com/AvaloniaDeveloperOrg/WebView.Avalonia/blob/"
         "8b55c5ec4364d1efd611c2fd79b3c80460278dc0/Source/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
        {"ICoreWebView2ExecuteScriptCompletedHandler",
         "{49511172-CC67-4BCA-9923-137112F4C4CC}",
         "https://github.com/kant2002/WinFormsComInterop/blob/"
         "8cf188cd463ff52c2ff7fb8dcb326d3d359bf608/facades/Microsoft.Web.WebView2.Core/Raw/"
         "ICoreWebView2ExecuteScriptCompletedHandler.cs",
         "(the same page)",
         {{"Invoke", 3}}},
    };
}

// ---- What the header declares, as the compiler laid it out ----

// For each interface of the header a recorder: every slot, IUnknown's included, notes its own
// name when called. Calling slot N of the raw vtable then tells which method sits there. The
// parameters are the header's own, so each recorder overrides exactly the declared slot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
namespace recorders {
using namespace tw::webview2;
// Makes one overriding method of a recorder. The parameters argument arrives with its own
// parentheses, so "method parameters override" reads as a complete declaration, and commas between
// the parameters don't split the macro's arguments. Because of override, the compiler rejects a
// signature that matches no virtual method of the interface, instead of quietly adding a new slot
// at the end.
#define TW_RECORD_SLOT(method, parameters)                 \
    HRESULT STDMETHODCALLTYPE method parameters override { \
        called = #method;                                  \
        return S_OK;                                       \
    }
// Makes the recorder class for one interface; the variadic part takes whatever else the interface
// list passes along, which isn't needed here. IUnknown's three methods are written out because the
// interface's own list doesn't contain them. QueryInterface leaves its out pointer alone, since
// name_in_slot() passes no such argument and the value would be garbage. AddRef and Release return
// a fixed 1 and free nothing, as the recorders are local variables whose lifetime is their scope.
#define TW_RECORDER(name, ...)                                              \
    struct name##Recorder final : name {                                    \
        const char* called = nullptr;                                       \
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { \
            called = "QueryInterface";                                      \
            return E_NOINTERFACE;                                           \
        }                                                                   \
        ULONG STDMETHODCALLTYPE AddRef() override {                         \
            called = "AddRef";                                              \
            return 1;                                                       \
        }                                                                   \
        ULONG STDMETHODCALLTYPE Release() override {                        \
            called = "Release";                                             \
            return 1;                                                       \
        }                                                                   \
        TW_WV2_##name(TW_RECORD_SLOT)                                       \
    };
// Expands to one recorder class for each interface in the header's list, so an interface added
// there gets its recorder without a change here. TW_RECORD_SLOT is expanded only at this point,
// inside TW_RECORDER, so both macros must still be defined on this line and can be undefined only
// after it.
TW_WV2_INTERFACES(TW_RECORDER)
#undef TW_RECORDER
#undef TW_RECORD_SLOT
}  // namespace recorders
#pragma GCC diagnostic pop

// Calls the function in `slot` of the object's vtable with only the object itself. Every
// recorder method ignores its parameters, and on x64 the caller owns the argument area, so the
// missing ones are harmless.
template <typename Recorder>
std::string name_in_slot(Recorder& recorder, int slot) {
    // Clears the name left by the previous call. Without this, a slot whose function records
    // nothing would be reported under the name found in the slot before it.
    recorder.called = nullptr;
    // A COM object begins with the pointer to its vtable, so reading the first pointer-sized value
    // through the IUnknown pointer yields the array of method addresses. The cast to IUnknown
    // comes first so that the address read is that of the interface part of the recorder, whatever
    // its complete type.
    void** vtable = *reinterpret_cast<void***>(static_cast<IUnknown*>(&recorder));
    using Entry = HRESULT(STDMETHODCALLTYPE*)(void*);
    // One function type serves for all slots. AddRef and Release really return ULONG, but that's
    // 32 bits wide like HRESULT, and the result is dropped anyway.
    Entry entry;
    // Copies the bits of the address instead of casting, because the table is read as void* and
    // the language gives no unconditional conversion from an object pointer to a function pointer.
    // The index isn't checked here: the caller must keep slot below the number of slots the
    // interface has, or the read runs past the end of the vtable.
    std::memcpy(&entry, &vtable[slot], sizeof entry);
    // The object is passed explicitly as the first argument, which is where a COM method expects
    // its this pointer. The method called then writes its name into this same recorder.
    entry(static_cast<IUnknown*>(&recorder));
    // The placeholder keeps std::string from being built from a null pointer, and it also shows up
    // readably in a failed comparison, since it equals no method name in the table.
    return recorder.called == nullptr ? std::string("(nothing)") : std::string(recorder.called);
}

// The header's side of the comparison for one interface, gathered by declared_interfaces(). It
// owns its strings, so it outlives the recorder from which the names were read.
struct Declared {
    std::string iid;                   // as "{XXXXXXXX-...}"
    // The index is the vtable slot itself. The size is three more than the number of methods the
    // header declares for the interface.
    std::vector<std::string> in_slot;  // the method found in each slot, IUnknown's first
};

// Turns a GUID into the text form the table uses, so that a mismatch prints two readable
// identifiers and not two blocks of bytes.
std::string guid_text(const GUID& guid) {
    // The text form takes 38 characters, braces and hyphens included, and the terminating null
    // makes it 39, so 40 is enough.
    wchar_t text[40] = {};
    // StringFromGUID2 returns 0 when the buffer is too small. The replacement text matches no
    // identifier in the table, so such a failure would surface in the identifier test.
    if (StringFromGUID2(guid, text, 40) == 0) {
        return "(not a GUID)";
    }
    std::string narrow;
    for (const wchar_t* c = text; *c != 0; ++c) {
        // Narrowing one character at a time loses nothing here, because the text consists only of
        // hexadecimal digits, hyphens and braces, all of them ASCII.
        narrow.push_back(static_cast<char>(*c));
    }
    return narrow;
}

// Builds the header's side afresh on each call: for each interface in the header's list it creates
// a recorder, calls the slots one after another and stores the names under the interface's name.
// The two tests that compare against the table each call it for themselves, so they share no state
// and can run in either order.
std::map<std::string, Declared> declared_interfaces() {
    std::map<std::string, Declared> declared;
// Turns each method of an interface's list into "+1" and ignores both arguments, so the list can
// be counted at compile time.
#define TW_COUNT_SLOT(method, parameters) +1
// The outer braces give each interface its own scope, so recorder, entry and slots can be reused
// as names in each expansion. The slot count starts from IUnknown's 3 and the list adds its +1
// terms: an interface with two methods gives 3 +1 +1 = 5, so slots 0 to 4 are called and the loop
// can't run past the vtable. The count follows the header's list, so there's no number to update
// when a method is added.
#define TW_DECLARED(name, ...)                                     \
    {                                                              \
        recorders::name##Recorder recorder;                        \
        Declared entry;                                            \
        entry.iid = guid_text(tw::webview2::IID_##name);           \
        constexpr int slots = 3 TW_WV2_##name(TW_COUNT_SLOT);      \
        for (int slot = 0; slot < slots; ++slot) {                 \
            entry.in_slot.push_back(name_in_slot(recorder, slot)); \
        }                                                          \
        declared.emplace(#name, std::move(entry));                 \
    }
    // Expands to one block per interface, all filling the same map. As with the recorders,
    // TW_COUNT_SLOT is used only during this expansion and so has to be defined up to here.
    TW_WV2_INTERFACES(TW_DECLARED)
#undef TW_DECLARED
#undef TW_COUNT_SLOT
    return declared;
}

// Looks at the table alone, without the header. The slot comparison takes the order and numbering
// for granted, so a typing slip in the table shows up here as such and not as a supposed error in
// the header.
TEST(WebView2Abi, TheTableIsWhole) {
    // Each interface once, its slots numbered from 3 without a gap or a repeat.
    std::map<std::string_view, int> seen;
    // The temporary vector lives until the loop ends. The keys of seen are views of literals and
    // not of the vector's memory, so they don't depend on it.
    for (const InterfaceFact& facts : published_facts()) {
        // A new key starts at 0, so the first sighting gives 1 and a second gives 2 and fails.
        // Duplicates matter because the identifier test puts the rows in a map, where a later row
        // would silently replace an earlier one.
        EXPECT_EQ(++seen[facts.name], 1) << facts.name << " twice in the table";
        EXPECT_FALSE(facts.iid_read_at.empty()) << facts.name;
        EXPECT_FALSE(facts.order_read_at.empty()) << facts.name;
        for (std::size_t i = 0; i < facts.slots.size(); ++i) {
            // Entry 0 must be slot 3, entry 1 slot 4 and so on. The last entry of
            // ICoreWebView2Controller, for example, has index 22 and must be slot 25; a line left
            // out above it would make the check fail from that place on.
            EXPECT_EQ(facts.slots[i].slot, static_cast<int>(i) + 3)
                << facts.name << "::" << facts.slots[i].method;
        }
    }
}

// Goes from the header to the table, the opposite direction to the slot test. That one passes over
// table rows the header lacks and wouldn't notice a declared interface without a row; this one
// fails on it, so a new interface in the header needs its facts entered first.
TEST(WebView2Abi, EveryDeclaredInterfaceIsInTheTableWithItsIdentifier) {
    const auto declared = declared_interfaces();
    std::map<std::string_view, const InterfaceFact*> table;
    // Kept in a named variable because the map holds pointers to its elements. The vector must
    // neither grow nor be destroyed while the map is in use.
    const auto facts = published_facts();
    for (const InterfaceFact& entry : facts) {
        table[entry.name] = &entry;
    }
    for (const auto& [name, entry] : declared) {
        auto found = table.find(name);
        // ASSERT and not EXPECT, because the next line dereferences found, which mustn't happen
        // with the end iterator. The price is that the first interface missing from the table ends
        // the test, and those after it in name order go unchecked until it has its row.
        ASSERT_NE(found, table.end()) << name << " is declared but not in the table";
        EXPECT_EQ(entry.iid, found->second->iid) << name << "'s identifier";
    }
}

// Compares names by position, so the header may leave out methods at the end of an interface but
// not in the middle. If get_ZoomFactor were dropped from ICoreWebView2Controller, put_ZoomFactor
// would move up into slot 7, and that slot and the ones after it would fail. Parameter types play
// no part in the comparison.
TEST(WebView2Abi, EachDeclaredSlotHoldsTheMethodTheTableNames) {
    const auto declared = declared_interfaces();
    const auto facts = published_facts();
    for (const InterfaceFact& entry : facts) {
        // The map is keyed by std::string, and a string_view doesn't convert to one implicitly,
        // hence the explicit copy.
        auto found = declared.find(std::string(entry.name));
        if (found == declared.end()) {
            continue;  // the table may know interfaces the header does not use
        }
        const std::vector<std::string>& in_slot = found->second.in_slot;
        // Fatal, because the next lines index slots 0 to 2, and because size() - 3 is unsigned and
        // would wrap round to a huge number for a shorter list.
        ASSERT_GE(in_slot.size(), 3U);
        EXPECT_EQ(in_slot[0], "QueryInterface") << entry.name;
        EXPECT_EQ(in_slot[1], "AddRef") << entry.name;
        EXPECT_EQ(in_slot[2], "Release") << entry.name;
        // No interface may declare more slots than the platform's has.
        EXPECT_LE(in_slot.size() - 3, entry.slots.size())
            << entry.name << " declares more slots than the table knows";
        for (const SlotFact& slot : entry.slots) {
            // With methods declared up to slot 5, in_slot has 6 entries and the loop ends at the
            // row for slot 6. Leaving at once is enough because the rows ascend, and it also keeps
            // the index below within bounds.
            if (slot.slot >= static_cast<int>(in_slot.size())) {
                break;  // the header stops at the last method Tidewick calls
            }
            // Both sides count from IUnknown's first method, so the table's slot number is used as
            // the index unchanged. A failure doesn't end the loop, and the full list of mismatches
            // shows whether one method is misplaced or the whole rest has shifted.
            EXPECT_EQ(in_slot[slot.slot], slot.method)
                << entry.name << " slot " << slot.slot << " (read at " << entry.order_read_at
                << ")";
        }
    }
}

// The enumeration values the header declares, and the event token's size (one 64-bit value,
// passed by value: https://learn.microsoft.com/en-us/windows/win32/api/eventtoken/
// ns-eventtoken-eventregistrationtoken).
TEST(WebView2Abi, EnumerationValuesAndTheTokenAreThePlatforms) {
    // Pairs a constant from the header with the number typed in from the reference page. Both are
    // held as int, so constants from different enumerations fit in one array and a failure prints
    // plain numbers.
    struct ValueFact {
        const char* name;
        int declared;
        int published;
        const char* read_at;
    };
    // The value 0 appears twice because the rows come from two separate enumerations, one for
    // resource contexts and one for kinds of process failure. The published column must be typed
    // from the page and not taken from the header, or the comparison would prove nothing.
    const ValueFact facts[] = {
        {"COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL", webview2::kWebResourceContextAll, 0,
         "https://learn.microsoft.com/en-us/dotnet/api/"
         "microsoft.web.webview2.core.corewebview2webresourcecontext"},
        {"COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED", webview2::kBrowserProcessExited,
         0,
         "https://learn.microsoft.com/en-us/dotnet/api/"
         "microsoft.web.webview2.core.corewebview2processfailedkind"},
        {"COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED", webview2::kRenderProcessExited,
         1, "(the same page)"},
        {"COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE",
         webview2::kRenderProcessUnresponsive, 2, "(the same page)"},
    };
    for (const ValueFact& fact : facts) {
        // EXPECT lets the loop go on, so one run reports all the constants that differ, each with
        // its platform name and source.
        EXPECT_EQ(fact.declared, fact.published)
            << fact.name << " (read at " << fact.read_at << ")";
    }
    // The size matters because the token is passed by value: on x64 Windows a structure of 8 bytes
    // travels in a register like an integer, while a larger one is passed as a pointer to a copy.
    // A token of another size could therefore change what the called method receives, even with
    // the right method in the slot.
    EXPECT_EQ(sizeof(webview2::EventToken), 8U);
}

}  // namespace
}  // namespace tw
