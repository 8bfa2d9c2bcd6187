// Commands as the page calls them: a name and a JSON object of arguments, answered exactly once
// with a JSON value or an error text. Tables of commands chain, so a library can add its own
// commands without the program's table knowing it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tw {

using Answer = Result<nlohmann::ordered_json>;
// Called exactly once per call, possibly later and from another thread.
using Responder = std::function<void(Answer)>;

class CommandTable {
  public:
    virtual ~CommandTable() = default;
    // Decodes the arguments and runs the command. Returns false, without answering, when `name`
    // is not one of this table's commands.
    virtual bool dispatch(std::string_view name, const nlohmann::json& args,
                          const Responder& respond) = 0;
};

// Asks each table in turn; the first that knows the name runs it.
class CommandChain final : public CommandTable {
  public:
    void add(CommandTable& table) { tables_.push_back(&table); }

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override {
        for (CommandTable* table : tables_) {
            if (table->dispatch(name, args, respond)) return true;
        }
        return false;
    }

    // Runs the command, or answers with command_not_found() when no table knows it.
    void call(std::string_view name, const nlohmann::json& args, const Responder& respond) {
        if (!dispatch(name, args, respond)) respond(Error{command_not_found(name)});
    }

    static std::string command_not_found(std::string_view name) {
        return "Command " + std::string(name) + " not found";
    }

  private:
    std::vector<CommandTable*> tables_;
};

}  // namespace tw
