/*
 * Checks the text of a logon task and the account read back from such text. The first test builds
 * one document from an account, a quoted command and a description, cuts it into sections and
 * compares the element texts inside each. The second feeds hand-written fragments to the reader
 * alone. The helpers search plain text instead of parsing XML, so escaped characters stay visible
 * to the comparisons.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/logon_task_xml.h"

namespace tw::platform {
namespace {

// The text between <name> and </name> in `xml`, with each occurrence listed.
std::vector<std::string> texts_of(const std::string& xml, const std::string& name) {
    // Only an opening tag without attributes matches, and the text comes back as written, with
    // entities not decoded and spaces kept.
    std::vector<std::string> found;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    for (auto at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const auto start = at + open.size();
        // With no closing tag, find gives npos and the count becomes huge, so substr stops at the
        // end of the text.
        found.push_back(xml.substr(start, xml.find(close, start) - start));
    }
    return found;
}

// The part of `xml` from <name …> to </name>.
std::string section(const std::string& xml, const std::string& name) {
    // The search leaves out the closing bracket, so a tag with attributes matches, but so does a
    // longer name with the same start: asking for Principal would find Principals.
    const auto at = xml.find("<" + name);
    const auto end = xml.find("</" + name + ">");
    // An empty result makes a later texts_of return an empty list, so an absent section fails the
    // comparison instead of making substr throw.
    if (at == std::string::npos || end == std::string::npos) return {};
    return xml.substr(at, end - at);
}

TEST(LogonTaskXml, ALogonTriggerForTheUserRunningTheQuotedProgramElevated) {
    const std::string sid = "S-1-5-21-1004336348-1177238915-682003330-1001";
    const std::string xml = logon_task_xml(
        {sid, "\"C:\\Program Files\\R&D <x>\\tidewick.exe\"", "Starts Tidewick when you sign in."});

    // Exactly one trigger, at this user's logon.
    const std::string triggers = section(xml, "Triggers");
    EXPECT_EQ(texts_of(triggers, "LogonTrigger").size(), 1u) << xml;
    EXPECT_EQ(texts_of(section(triggers, "LogonTrigger"), "UserId"), std::vector{sid});
    EXPECT_EQ(section(xml, "Triggers").find("Boundary"), std::string::npos);  // no time window

    // Run as that user, with the token of the logon, at the highest level the user has.
    const std::string principal = section(xml, "Principals");
    EXPECT_EQ(texts_of(principal, "UserId"), std::vector{sid});
    // The element type is spelled out because a bare std::vector would deduce const char* from the
    // literal.
    EXPECT_EQ(texts_of(principal, "LogonType"), std::vector<std::string>{"InteractiveToken"});
    EXPECT_EQ(texts_of(principal, "RunLevel"), std::vector<std::string>{"HighestAvailable"});

    // One action: the quoted path, its XML characters escaped, and no arguments.
    const std::string actions = section(xml, "Actions");
    EXPECT_EQ(
        texts_of(actions, "Command"),
        std::vector<std::string>{"&quot;C:\\Program Files\\R&amp;D &lt;x&gt;\\tidewick.exe&quot;"});
    EXPECT_EQ(xml.find("<Arguments"), std::string::npos);
    EXPECT_EQ(texts_of(xml, "Exec").size(), 1u);

    struct Setting {
        const char* name;
        const char* value;
    };
    for (const Setting& s :
         {Setting{"StartWhenAvailable", "true"}, Setting{"DisallowStartIfOnBatteries", "false"},
          Setting{"StopIfGoingOnBatteries", "false"}, Setting{"ExecutionTimeLimit", "PT0S"},
          Setting{"MultipleInstancesPolicy", "IgnoreNew"}, Setting{"RunOnlyIfIdle", "false"},
          Setting{"Priority", "5"}}) {
        // A one-element vector also demands that the setting occurs exactly once in its section.
        EXPECT_EQ(texts_of(section(xml, "Settings"), s.name), std::vector<std::string>{s.value})
            << s.name;
    }
    // The document reads back as this user's.
    EXPECT_EQ(logon_task_account(xml), sid);
}

TEST(LogonTaskXml, TheAccountIsThePrincipalsUserElseTheAuthor) {
    struct Case {
        const char* label;
        const char* xml;
        std::optional<std::string> account;
    };
    // The principal's user wins although the author stands earlier in the text. The user is
    // unescaped and trimmed, so one made of two spaces counts as absent. The second fragment never
    // closes Principals, so the reader cannot insist on a well-formed document.
    const Case cases[] = {
        {"principal user",
         "<Task><RegistrationInfo><Author>S-1-5-21-9</Author></RegistrationInfo><Principals>"
         "<Principal id=\"Author\"><UserId>S-1-5-21-1</UserId></Principal></Principals></Task>",
         "S-1-5-21-1"},
        {"a name, escaped and spaced",
         "<Principals>\n<Principal>\n  <UserId>\n  PC&amp;1\\anna </UserId></Principal>",
         "PC&1\\anna"},
        // A scheduler that keeps no principal (Wine writes an empty one).
        {"empty principal, author",
         "<Task>\r\n<RegistrationInfo>\r\n<Author>S-1-5-21-0-0-0-1000</Author>\r\n"
         "</RegistrationInfo><Principals>\r\n<Principal>\r\n</Principal>\r\n</Principals></Task>",
         "S-1-5-21-0-0-0-1000"},
        {"self-closed principal, author",
         "<RegistrationInfo><Author>S-1-5-18</Author></RegistrationInfo><Principal/>", "S-1-5-18"},
        {"a user outside the principal does not count",
         "<Triggers><LogonTrigger><UserId>S-1-5-21-7</UserId></LogonTrigger></Triggers>",
         std::nullopt},
        {"blank user, no author", "<Principal><UserId>  </UserId></Principal>", std::nullopt},
        {"unclosed", "<Principal><UserId>S-1-5-21-1", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logon_task_account(c.xml), c.account) << c.label;
    }
}

}  // namespace
}  // namespace tw::platform
