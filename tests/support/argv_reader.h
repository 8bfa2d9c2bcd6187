// How a Windows program splits its command line into arguments (the rules CommandLineToArgvW
// and the C runtime share), written out independently of the code that builds command lines so
// that each can check the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::testing {

// argv[0] is read without escapes: up to the next quote when it starts with one, else up to
// white space. Then, for every further argument: 2n backslashes before a quote give n and the
// quote toggles quoting; 2n+1 give n and a literal quote; other backslashes are literal; a
// doubled quote inside quotes is one literal quote; space and tab outside quotes end it.
inline std::vector<std::string> read_windows_argv(std::string_view line) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    std::string first;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') first.push_back(line[i++]);
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') first.push_back(line[i++]);
    }
    argv.push_back(std::move(first));
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if ((c == ' ' || c == '\t') && !quoted) break;
            if (c == '\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

}  // namespace tw::testing
