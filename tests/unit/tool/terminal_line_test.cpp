#include "tool/terminal_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tool {
namespace {

TEST(TerminalLine, InteractiveProgramsAndBangLinesGetTheTerminal) {
    struct Case {
        std::string submitted;
        TerminalLine expected;
    };
    const std::vector<Case> cases = {
        // full-screen programs, whatever their arguments
        {"vim /etc/hosts", {"vim /etc/hosts", true}},
        {"/usr/bin/top -d 1", {"/usr/bin/top -d 1", true}},
        {"man ls", {"man ls", true}},
        {"watch -n1 date", {"watch -n1 date", true}},
        {"ssh db1", {"ssh db1", true}},
        {"psql -U app", {"psql -U app", true}},
        {"htop　-d 5", {"htop　-d 5", true}},
        // the output paged on the terminal
        {"ps aux | less", {"ps aux | less", true}},
        // shells and interpreters with nothing to run
        {"python3", {"python3", true}},
        {"bash  ", {"bash  ", true}},
        {"python3 script.py", {"python3 script.py", false}},
        {"sh -c 'read x'", {"sh -c 'read x'", false}},
        // their output goes elsewhere, or they run in batch mode
        {"man ls | cat", {"man ls | cat", false}},
        {"top -bn1", {"top -bn1", false}},
        {"top -b -n 1 | head", {"top -b -n 1 | head", false}},
        {"mysql -e 'show databases'", {"mysql -e 'show databases'", false}},
        {"psql --command=select", {"psql --command=select", false}},
        // ordinary commands, and names in arguments or quotes
        {"ls -l", {"ls -l", false}},
        {"echo vim", {"echo vim", false}},
        {"grep top file || less", {"grep top file || less", false}},
        {"'vim'x", {"'vim'x", false}},
        // "!" asks for the terminal and is removed; the rest is decided later
        {"!sh -c 'read x; echo got:$x'", {"sh -c 'read x; echo got:$x'", true}},
        {"  ! ls", {"ls", true}},
        {"!", {"", true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_line(c.submitted), c.expected) << c.submitted;
}

TEST(TerminalHint, OnlyMessagesAboutAMissingTerminal) {
    for (const std::string output :
         {"top: failed tty get\n", "stty: 'standard input': Inappropriate ioctl for device\n",
          "Input is not a terminal\n", "ioctl: not a tty"})
        EXPECT_EQ(terminal_hint("top -d 1", output),
                  "This program needs a terminal: run it as !top -d 1")
            << output;
    for (const std::string output : {"", "No such file or directory\n", "terminal"})
        EXPECT_FALSE(terminal_hint("x", output)) << output;
}

}  // namespace
}  // namespace tavik::tool
