/*
 * Writes the logon task's document from a spec and finds the account in such a document again,
 * with plain text searches instead of an XML parser. Text from the spec passes through escaped()
 * on its way in. On the way back element() cuts out a section, text_of() looks up a child inside
 * it, and unescaped() restores the characters. The functions share no state.
 */
#include "platform/logon_task_xml.h"

namespace tw::platform {

namespace {

// Reads the source once and appends to a separate string, so the ampersand of an entity just
// written is not escaped again: "a&b" becomes "a&amp;b".
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Undoes escaped() in one pass from left to right. A replaced entity is stepped over whole and its
// result is not looked at again, so "&amp;lt;" gives "&lt;" and not "<".
std::string unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        // An ampersand that starts none of the five entities is copied as it stands. Each round
        // moves on by at least one character, so the loop ends.
        if (!replaced) out += text[i++];
    }
    return out;
}

// The part of `xml` between the first <name …> (or <name>) and its </name>; nothing when the
// element is missing, empty-tagged or not closed.
std::optional<std::string_view> element(std::string_view xml, std::string_view name) {
    // The opening tag is searched for without its ">" so that a tag with attributes, such as
    // <Principal id="Author">, is found too.
    std::string open(1, '<');
    open.append(name);
    std::string close("</");
    close.append(name).push_back('>');
    for (std::size_t at = xml.find(open); at != std::string_view::npos;
         at = xml.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        // The character after the name must end it. A search for "Principal" meets "<Principals>"
        // first, sees the "s" and goes on to the next match.
        if (after >= xml.size() ||
            std::string_view(" \t\r\n>/").find(xml[after]) == std::string_view::npos) {
            continue;
        }
        const std::size_t start = xml.find('>', after);
        // A slash just before the ">" marks an element without content, as in <UserId/>.
        if (start == std::string_view::npos || xml[start - 1] == '/') return std::nullopt;
        const std::size_t end = xml.find(close, start + 1);
        if (end == std::string_view::npos) return std::nullopt;
        // The result is a view into `xml`, valid only as long as the text behind it.
        return xml.substr(start + 1, end - start - 1);
    }
    return std::nullopt;
}

// Takes an optional section so that the result of element() can be passed straight in; a missing
// section then means missing text. An element holding only white space counts as missing as well.
std::optional<std::string> text_of(std::optional<std::string_view> part, std::string_view name) {
    if (!part) return std::nullopt;
    const auto inner = element(*part, name);
    if (!inner) return std::nullopt;
    std::string text = unescaped(*inner);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    // A character other than white space is known to exist here, so the backward search succeeds.
    // For "  S-1 \n" the first is at 2 and the last at 4, which gives a length of 3.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string logon_task_xml(const LogonTaskSpec& spec) {
    // Escaped once and used three times below: as the author, as the trigger's user and as the
    // principal's user.
    const std::string user = escaped(spec.user);
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" "
           "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <RegistrationInfo>\n"
           "    <Author>" +
           user +
           "</Author>\n"
           "    <Description>" +
           escaped(spec.description) +
           "</Description>\n"
           "  </RegistrationInfo>\n"
           "  <Triggers>\n"
           "    <LogonTrigger>\n"
           "      <Enabled>true</Enabled>\n"
           "      <UserId>" +
           user +
           "</UserId>\n"
           "    </LogonTrigger>\n"
           "  </Triggers>\n"
           "  <Principals>\n"
           "    <Principal id=\"Author\">\n"
           "      <UserId>" +
           user +
           "</UserId>\n"
           "      <LogonType>InteractiveToken</LogonType>\n"
           "      <RunLevel>HighestAvailable</RunLevel>\n"
           "    </Principal>\n"
           "  </Principals>\n"
           "  <Settings>\n"
           "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
           "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
           "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
           "    <AllowHardTerminate>true</AllowHardTerminate>\n"
           "    <StartWhenAvailable>true</StartWhenAvailable>\n"
           "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
           "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
           "    <Enabled>true</Enabled>\n"
           "    <Hidden>false</Hidden>\n"
           "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
           "    <WakeToRun>false</WakeToRun>\n"
           "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
           "    <Priority>5</Priority>\n"
           "  </Settings>\n"
           "  <Actions Context=\"Author\">\n"
           "    <Exec>\n"
           "      <Command>" +
           escaped(spec.command) +
           "</Command>\n"
           "    </Exec>\n"
           "  </Actions>\n"
           "</Task>\n";
}

std::optional<std::string> logon_task_account(std::string_view xml) {
    // The author is consulted also when there is a principal but its UserId is missing or blank.
    if (auto user = text_of(element(xml, "Principal"), "UserId")) return user;
    return text_of(element(xml, "RegistrationInfo"), "Author");
}

}  // namespace tw::platform
