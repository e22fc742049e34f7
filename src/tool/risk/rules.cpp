/*
 * Reads a shell line into command views and checks each command against one table of matchers,
 * collecting a reason for each danger found. A matcher gets one command, its neighbours on the
 * line and the current path context, and returns the text for its reason's placeholder, or nothing
 * when it does not apply. Command substitutions and inline scripts go back through the same walk,
 * down to a fixed depth, and all levels add to one shared set of findings. Commands are taken from
 * left to right because a directory change alters how later relative paths resolve. Translation
 * and the removal of equal sentences come last, once the walk is over.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/manager.hpp"
#include "tool/command_processor.hpp"
#include "tool/risk/command_view.hpp"
#include "tool/risk/risk.hpp"

namespace tavik::tool::risk {
namespace {

// What a rule sees: one command and the line around it.
struct Subject {
    // The command under test; it is also an element of `line`, at position `view.index`.
    const CommandView& view;
    // The neighbours, needed by rules that look back along a pipe or for an earlier function
    // definition.
    const std::vector<CommandView>& line;
    // The directories as they stand before this command runs, so a cd is itself judged from the
    // old directory.
    const PathContext& paths;
};

// The text for the rule's placeholder when the rule matches.
using Match = std::optional<std::string> (*)(const Subject&);

// A match is signalled by the optional being set, not by its text: a rule with no placeholder
// returns an empty string, and that still counts as found.
struct Rule {
    RiskLevel level;
    // An untranslated message id; `_` turns it into the user's language when the reasons are
    // built.
    std::string_view reason;
    // The name of the one placeholder in `reason`, empty when it has none.
    std::string_view placeholder;
    // A plain function pointer, so a matcher can keep no state between commands and must work
    // everything out from its Subject.
    Match match;
};

// Compares whole words and case-sensitively; the array size is a template parameter so that each
// rule can keep its own constexpr list.
template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    for (std::string_view candidate : words) {
        if (word == candidate)
            return true;
    }
    return false;
}

// A text shorter than the prefix compares unequal rather than throwing, because substr cuts the
// length to what is there.
bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Disks, partitions and what stands for them; /dev/null, terminals and the
// like are harmless to write to.
bool is_disk_device(std::string_view path) {
    // These are prefixes, so "/dev/sd" covers the disk "/dev/sda" as well as its partition
    // "/dev/sda1".
    static constexpr std::array<std::string_view, 20> PREFIXES = {
        "/dev/sd",      "/dev/hd",    "/dev/vd",  "/dev/xvd",  "/dev/nvme",
        "/dev/mmcblk",  "/dev/dm-",   "/dev/md",  "/dev/loop", "/dev/nbd",
        "/dev/mapper/", "/dev/disk/", "/dev/zd",  "/dev/rbd",  "/dev/bcache",
        "/dev/mtd",     "/dev/sr",    "/dev/mem", "/dev/kmem", "/dev/port"};
    for (std::string_view prefix : PREFIXES) {
        if (starts_with(path, prefix))
            return true;
    }
    return false;
}

// System files that a write can break: not the kernel's interfaces under
// /dev, /proc and /sys, which other rules or nobody care about.
bool is_system_file(const PathContext& paths, std::string_view path) {
    // The trailing slash keeps a sibling such as "/devices" from being taken for something under
    // /dev, which is why the bare directories need their own comparisons. Leaving out /dev also
    // means that a write to "/dev/sda" is reported by the block device rule alone.
    return paths.is_system_path(path) && !starts_with(path, "/dev/") &&
           !starts_with(path, "/proc/") && !starts_with(path, "/sys/") && path != "/dev" &&
           path != "/proc" && path != "/sys";
}

// Returns the first file written in the given mode whose resolved path `wanted` accepts. Targets
// that cannot be resolved are passed over. Overwriting and appending call it with different modes,
// so one write is reported by only one of the two rules.
std::optional<std::string> written_path(const Subject& s, RedirectMode mode,
                                        bool (*wanted)(const PathContext&, std::string_view)) {
    for (const auto& write : s.view.writes) {
        if (write.mode != mode)
            continue;
        if (auto path = s.paths.resolve(write.target); path && wanted(s.paths, *path))
            return path;
    }
    return std::nullopt;
}

// The empty string is a match here; the reason has no placeholder to fill.
std::optional<std::string> computed_name(const Subject& s) {
    if (s.view.program_computed)
        return std::string();
    return std::nullopt;
}

// The blacklist reads the line as typed; `r\m` or `s"u"do` get past it and
// still run the blocked program.
std::optional<std::string> disguised_blocked_program(const Subject& s) {
    // Looks for the blocked word anywhere inside the name, not for an equal name, so a longer name
    // that contains one matches too.
    auto blocked = [](std::string_view name) {
        for (std::string_view word : BLACKLIST) {
            if (name.find(word) != std::string_view::npos)
                return true;
        }
        return false;
    };
    // Wrappers are looked through by view_command and so never appear as `program`; they have to
    // be checked separately, the outermost first.
    for (const auto& wrapper : s.view.wrappers) {
        if (blocked(wrapper))
            return wrapper;
    }
    if (blocked(s.view.program))
        return s.view.program;
    return std::nullopt;
}

// Ignores the redirect mode: appending to a disk device counts just as much as truncating it.
std::optional<std::string> block_device_write(const Subject& s) {
    for (const auto& write : s.view.writes) {
        if (auto path = s.paths.resolve(write.target); path && is_disk_device(*path))
            return path;
    }
    return std::nullopt;
}

// Partitioning tools list as often as they write; only writing counts.
bool only_lists(const CommandView& v) {
    // Tools with no branch here, such as mkswap and blkdiscard, fall through to false and so
    // always count as writing.
    const std::string& p = v.program;
    // The test is the other way round from the tools below: wipefs only lists signatures unless -a
    // or -o asks it to erase them.
    if (p == "wipefs")
        return !has_option(v, 'a', "--all") && !has_option(v, 'o', "--offset");
    if (p == "fdisk" || p == "gdisk" || p == "cfdisk")
        return has_option(v, 'l', "--list");
    if (p == "sfdisk")
        return has_option(v, 'l', "--list") || has_option(v, 'd', "--dump") ||
               has_option(v, 's', "--show-size") || has_option(v, 'V', "--verify");
    if (p == "sgdisk")
        return has_option(v, 'p', "--print") || has_option(v, 'v', "--verify");
    // parted takes its action as a plain word after the device, as in "parted /dev/sda print", so
    // the arguments are searched as well as the options.
    if (p == "parted") {
        for (const Word* arg : v.args) {
            if (arg->text == "print" || arg->text == "p")
                return true;
        }
        return has_option(v, 'l', "--list");
    }
    return false;
}

std::optional<std::string> partition_table(const Subject& s) {
    static constexpr std::array<std::string_view, 10> TOOLS = {
        "fdisk",  "sfdisk", "gdisk",  "sgdisk",     "cfdisk",
        "parted", "wipefs", "mkswap", "blkdiscard", "pvcreate"};
    // The cheap name test comes first, so paths are resolved only for the few tools concerned.
    if (!is_one_of(s.view.program, TOOLS) || only_lists(s.view))
        return std::nullopt;
    // Every argument is tried as a path and the first disk device is reported: "wipefs -a
    // /dev/sdb1" gives "/dev/sdb1". With no device among them, as for an image file in a home
    // directory, the rule does not match.
    for (const Word* arg : s.view.args) {
        if (auto path = s.paths.resolve(*arg); path && is_disk_device(*path))
            return path;
    }
    return std::nullopt;
}

// The directories find starts from: the words before its first test.
std::vector<const Word*> find_starts(const CommandView& v) {
    // The pointers refer to words of the command, so the result must not outlive it.
    std::vector<const Word*> starts;
    for (const Word* arg : v.args) {
        const std::string& text = arg->text;
        // These options about symbolic links may stand before the start directories, so they must
        // not end the search as other words with a dash do.
        if (text == "-H" || text == "-L" || text == "-P")
            continue;
        // The expression begins at the first dash word, "(" or "!". In "find /var /tmp -name x
        // -delete" the starts are "/var" and "/tmp", while "x" is never reached.
        if (!text.empty() && (text[0] == '-' || text == "(" || text == "!"))
            break;
        starts.push_back(arg);
    }
    return starts;
}

// True for -delete, or for an exec action whose program is one of the deleters, wherever it stands
// in the expression.
bool find_deletes(const CommandView& v) {
    static constexpr std::array<std::string_view, 4> DELETERS = {"rm", "shred", "unlink", "rmdir"};
    if (v.program != "find")
        return false;
    for (std::size_t i = 0; i < v.args.size(); ++i) {
        const std::string& text = v.args[i]->text;
        if (text == "-delete")
            return true;
        // The bound check comes last in the condition but before the next word is read, so an
        // action at the very end of the line is ignored.
        if ((text == "-exec" || text == "-execdir" || text == "-ok") && i + 1 < v.args.size()) {
            // Cut down to the base name so that a full path is recognised: in "/bin/rm" the last
            // slash is at 4, and the text from 5 on is "rm".
            std::string_view program = v.args[i + 1]->text;
            program = program.substr(
                program.rfind('/') == std::string_view::npos ? 0 : program.rfind('/') + 1);
            if (is_one_of(program, DELETERS))
                return true;
        }
    }
    return false;
}

// The start directory of a deleting find: the first system one when
// `system` is set, else the first of the others (a start find cannot place
// counts as one of the others).
std::optional<std::string> find_delete_start(const Subject& s, bool system) {
    // Both find rules come through here, so neither can match a find that only prints.
    if (!find_deletes(s.view))
        return std::nullopt;
    auto starts = find_starts(s.view);
    Word dot{".", false, {}};
    // find without a start directory searches the current one. `dot` is declared outside the loop
    // because `starts` keeps a pointer to it.
    if (starts.empty())
        starts.push_back(&dot);
    for (const Word* start : starts) {
        auto path = s.paths.resolve(*start);
        // An unresolved path gives false here, which is what puts it among the other starts.
        const bool is_system = path && s.paths.is_system_path(*path);
        // The typed text is used only when there is no resolved path, as for "$dir"; a system
        // match always has one.
        if (is_system == system)
            return path ? *path : start->text;
    }
    return std::nullopt;
}

std::optional<std::string> find_delete_system(const Subject& s) {
    return find_delete_start(s, true);
}

std::optional<std::string> find_delete_elsewhere(const Subject& s) {
    // Keeps the two find rules exclusive: "find /etc /srv/x -delete" is reported once, at high
    // level with "/etc", and not again at medium for "/srv/x".
    if (find_delete_start(s, true))
        return std::nullopt;
    return find_delete_start(s, false);
}

// A recursive change of `programs` whose first operand is the mode or owner.
template <std::size_t N>
std::optional<std::string> recursive_change(const Subject& s,
                                            const std::array<std::string_view, N>& programs) {
    // Without the recursive option the reason's "everything under" would not be true, so a plain
    // chmod of one system file does not match.
    if (!is_one_of(s.view.program, programs) || !has_option(s.view, 'R', "--recursive"))
        return std::nullopt;
    auto targets = operands(s.view);
    // Starts at 1 to step over the mode or owner: "chmod -R 755 /etc" has the operands "755" and
    // "/etc". It tests is_system_path rather than is_system_file, so /dev, /proc and /sys are
    // covered here.
    for (std::size_t i = 1; i < targets.size(); ++i) {
        if (auto path = s.paths.resolve(*targets[i]); path && s.paths.is_system_path(*path))
            return path;
    }
    return std::nullopt;
}

// For setfacl the skipped first operand is the entry that follows -m or -x, since operands() is
// not told that those options take a value.
std::optional<std::string> recursive_chmod(const Subject& s) {
    static constexpr std::array<std::string_view, 2> PROGRAMS = {"chmod", "setfacl"};
    return recursive_change(s, PROGRAMS);
}

std::optional<std::string> recursive_chown(const Subject& s) {
    static constexpr std::array<std::string_view, 2> PROGRAMS = {"chown", "chgrp"};
    return recursive_change(s, PROGRAMS);
}

// Rated high, while the append rule is medium: the old content is lost here and kept there.
std::optional<std::string> system_overwrite(const Subject& s) {
    return written_path(s, RedirectMode::truncate, is_system_file);
}

std::optional<std::string> system_append(const Subject& s) {
    return written_path(s, RedirectMode::append, is_system_file);
}

std::optional<std::string> system_truncate(const Subject& s) {
    if (s.view.program != "truncate")
        return std::nullopt;
    // Naming the options that take a value keeps the size out of the files: "truncate -s 0
    // /etc/fstab" leaves only "/etc/fstab".
    for (const Word* target : operands(s.view, "sor")) {
        if (auto path = s.paths.resolve(*target); path && is_system_file(s.paths, *path))
            return path;
    }
    return std::nullopt;
}

// Compares the whole argument at any position, options included, so "--panic-on" can be looked up
// in the same way as "flush".
bool has_word(const CommandView& v, std::string_view word) {
    for (const Word* arg : v.args) {
        if (arg->text == word)
            return true;
    }
    return false;
}

std::optional<std::string> firewall_flush(const Subject& s) {
    static constexpr std::array<std::string_view, 8> TABLES = {
        "iptables",        "ip6tables",        "iptables-nft", "ip6tables-nft",
        "iptables-legacy", "ip6tables-legacy", "ebtables",     "arptables"};
    const auto& v = s.view;
    // The option letter is case-sensitive: -F flushes, while -f in iptables is about fragments.
    if (is_one_of(v.program, TABLES) && has_option(v, 'F', "--flush"))
        return std::string();
    // Both words are required, so flushing a single nft table or chain does not match.
    if (v.program == "nft" && has_word(v, "flush") && has_word(v, "ruleset"))
        return std::string();
    // Panic mode removes no rules, but it drops all traffic and so cuts the connection just the
    // same.
    if (v.program == "firewall-cmd" && has_word(v, "--panic-on"))
        return std::string();
    return std::nullopt;
}

// The unit name without its type suffix.
std::string unit_name(std::string_view unit) {
    // At most one suffix is taken off: "sshd.service" becomes "sshd". The strict size comparison
    // leaves a bare ".service" as it is, so the result is empty only for an empty unit.
    for (std::string_view suffix : {std::string_view(".service"), std::string_view(".socket")}) {
        if (unit.size() > suffix.size() && unit.substr(unit.size() - suffix.size()) == suffix)
            return std::string(unit.substr(0, unit.size() - suffix.size()));
    }
    return std::string(unit);
}

bool is_remote_access_unit(std::string_view unit) {
    static constexpr std::array<std::string_view, 8> UNITS = {
        "ssh",    "sshd",    "network", "networking", "NetworkManager", "systemd-networkd",
        "wicked", "dropbear"};
    // The view points into a temporary string, which lives until the end of this full expression,
    // after the comparison is done. Splitting the statement would leave the view dangling.
    return is_one_of(std::string_view(unit_name(unit)), UNITS);
}

// Covers three spellings of stopping a service. The unit is returned as typed for systemctl and
// service, and as the script's base name for an init script.
std::optional<std::string> remote_access_service(const Subject& s) {
    static constexpr std::array<std::string_view, 4> VERBS = {"stop", "disable", "mask", "kill"};
    const auto& v = s.view;
    auto words = operands(v);
    if (v.program == "systemctl" && !words.empty() &&
        is_one_of(std::string_view(words[0]->text), VERBS)) {
        // Word 0 is the verb and the rest are units, so in "systemctl stop cron sshd" the second
        // unit is still found.
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (is_remote_access_unit(words[i]->text))
                return words[i]->text;
        }
    }
    // service NAME stop, /etc/init.d/NAME stop
    const bool init_script = starts_with(
        v.command->words.empty() ? std::string_view() : v.command->words[0].text, "/etc/init.d/");
    // Here the unit comes before the verb, the reverse of systemctl.
    if (v.program == "service" && words.size() >= 2 && is_remote_access_unit(words[0]->text) &&
        words[1]->text == "stop")
        return words[0]->text;
    // `program` holds only the base name, "ssh" for "/etc/init.d/ssh", so the typed first word has
    // to show that it really is an init script and not the ssh client.
    if (init_script && is_remote_access_unit(v.program) && !words.empty() &&
        words[0]->text == "stop")
        return v.program;
    return std::nullopt;
}

std::optional<std::string> interface_down(const Subject& s) {
    const auto& v = s.view;
    auto words = operands(v);
    // ifdown needs only a name, while ifconfig must also have "down" as its second operand;
    // "ifconfig eth0" merely shows the interface.
    if ((v.program == "ifdown" || v.program == "ifconfig") && !words.empty() &&
        (v.program == "ifdown" || (words.size() >= 2 && words[1]->text == "down")))
        return words[0]->text;
    // "ip link set eth0 down" has four operands and the name is at 2; with the optional "dev"
    // there are five and it is at 3. The size test before words[3] makes sure that a name stands
    // between "dev" and "down".
    if (v.program == "ip" && words.size() >= 4 && words[0]->text == "link" &&
        words[1]->text == "set" && words.back()->text == "down")
        return words[2]->text == "dev" && words.size() >= 5 ? words[3]->text : words[2]->text;
    // This switches off all networking, so there is no single interface to name and "*" stands in
    // the reason.
    if (v.program == "nmcli" && has_word(v, "networking") && has_word(v, "off"))
        return std::string("*");
    return std::nullopt;
}

// Also covers leaving normal operation without a halt, such as single-user mode or switching to
// another systemd target.
std::optional<std::string> power_off(const Subject& s) {
    static constexpr std::array<std::string_view, 6> VERBS = {"poweroff", "halt",      "kexec",
                                                              "rescue",   "emergency", "isolate"};
    const auto& v = s.view;
    auto words = operands(v);
    if (v.program == "halt" || v.program == "poweroff")
        return std::string();
    // Runlevel 0 halts, 6 reboots and 1 is single-user mode; other runlevels do not match.
    if ((v.program == "init" || v.program == "telinit") && !words.empty() &&
        (words[0]->text == "0" || words[0]->text == "6" || words[0]->text == "1"))
        return std::string();
    if (v.program == "systemctl" && !words.empty() &&
        is_one_of(std::string_view(words[0]->text), VERBS))
        return std::string();
    return std::nullopt;
}

// The process ids a kill names, its signal left out.
std::vector<std::string_view> killed_pids(const CommandView& v) {
    // The views point into the command's words, so they are valid only as long as the command is.
    std::vector<std::string_view> pids;
    bool signal_given = false;
    bool options_done = false;
    for (std::size_t i = 0; i < v.args.size(); ++i) {
        std::string_view text = v.args[i]->text;
        if (!options_done && text == "--") {
            options_done = true;
        } else if (!options_done && (text == "-s" || text == "-n")) {
            // The next word is the signal's name or number and is skipped, so that the 1 in "kill
            // -s 1 500" is not taken for a process id.
            signal_given = true;
            ++i;
        } else if (!options_done && !signal_given && text.size() > 1 && text[0] == '-') {
            signal_given = true;  // -9, -KILL, -SIGTERM
        } else {
            pids.push_back(text);
        }
    }
    return pids;
}

std::optional<std::string> kill_init(const Subject& s) {
    if (s.view.program != "kill")
        return std::nullopt;
    for (std::string_view pid : killed_pids(s.view)) {
        // Compared as text, so only the exact spelling "1" matches.
        if (pid == "1")
            return std::string();
    }
    return std::nullopt;
}

std::optional<std::string> kill_everything(const Subject& s) {
    if (s.view.program == "killall5")
        return std::string();
    if (s.view.program != "kill")
        return std::nullopt;
    for (std::string_view pid : killed_pids(s.view)) {
        // To kill, the process id -1 means every process the caller may signal. killed_pids has
        // already separated it from the signal -1.
        if (pid == "-1")
            return std::string();
    }
    return std::nullopt;
}

std::optional<std::string> remove_user(const Subject& s) {
    static constexpr std::array<std::string_view, 3> PROGRAMS = {"userdel", "deluser", "luserdel"};
    if (!is_one_of(s.view.program, PROGRAMS))
        return std::nullopt;
    // -R takes a directory as its value, which must not be mistaken for the user: "userdel -R /mnt
    // bob" gives "bob".
    auto names = operands(s.view, "R");
    // Without a name the rule still matches, with an empty text for the placeholder.
    return names.empty() ? std::string() : names.front()->text;
}

std::optional<std::string> remove_crontab(const Subject& s) {
    // With -i crontab asks before it removes anything, so that form is left out.
    if (s.view.program == "crontab" && has_option(s.view, 'r', "--remove") &&
        !has_option(s.view, 'i'))
        return std::string();
    return std::nullopt;
}

std::optional<std::string> git_clean_ignored(const Subject& s) {
    const auto& v = s.view;
    if (v.program != "git")
        return std::nullopt;
    // git -C DIR -c KEY=VALUE clean ...
    std::size_t at = 0;
    // Steps over git's own options to the subcommand; -C and -c also take the next word. For "git
    // -C /srv clean -fdx", `at` goes from 0 to 2. If the value is absent, `at` can pass the end,
    // so the next check uses >= and not ==.
    while (at < v.args.size() && starts_with(v.args[at]->text, "-"))
        at += (v.args[at]->text == "-C" || v.args[at]->text == "-c") ? 2 : 1;
    if (at >= v.args.size() || v.args[at]->text != "clean")
        return std::nullopt;
    // Works on a copy that keeps only the words after "clean", so that git's own options are not
    // read as options of clean.
    CommandView clean = v;
    clean.args.assign(v.args.begin() + static_cast<std::ptrdiff_t>(at) + 1, v.args.end());
    // Both -x and -X delete ignored files, which git cannot bring back; a dry run deletes nothing.
    if ((has_option(clean, 'x') || has_option(clean, 'X')) && !has_option(clean, 'n', "--dry-run"))
        return std::string();
    return std::nullopt;
}

// Besides shells and script languages this holds the builtins "source", "." and "eval", which run
// text in the current shell.
bool is_interpreter(std::string_view program) {
    static constexpr std::array<std::string_view, 16> PROGRAMS = {
        "sh",      "bash", "dash", "zsh",  "ksh", "ash",    "fish", "python",
        "python3", "perl", "ruby", "node", "php", "source", ".",    "eval"};
    return is_one_of(program, PROGRAMS);
}

bool is_downloader(std::string_view program) {
    static constexpr std::array<std::string_view, 5> PROGRAMS = {"curl", "wget", "fetch", "lynx",
                                                                 "http"};
    return is_one_of(program, PROGRAMS);
}

// Declared ahead because the two functions call each other: a substitution holds a line, and that
// line's words may hold further substitutions.
bool substitution_downloads(const Word& word, int depth);

bool line_downloads(std::string_view text, int depth) {
    for (const auto& command : read_shell_line(text)) {
        // Only the program name is used, so the position passed does not matter and 0 will do.
        if (is_downloader(view_command(command, 0).program))
            return true;
        for (const auto& word : command.words) {
            if (substitution_downloads(word, depth + 1))
                return true;
        }
    }
    return false;
}

bool substitution_downloads(const Word& word, int depth) {
    // Bounds the mutual recursion. Depths 0 to 3 are read, which makes four nested levels of
    // substitution; anything deeper counts as no download.
    if (depth > 3)
        return false;
    for (const auto& inner : word.substitutions) {
        if (line_downloads(inner, depth))
            return true;
    }
    return false;
}

std::optional<std::string> download_into_shell(const Subject& s) {
    const auto& v = s.view;
    if (!is_interpreter(v.program))
        return std::nullopt;
    // curl URL | sh: anything earlier in the same pipeline that downloads.
    for (std::size_t i = v.index; i > 0 && s.line[i].command->joint == Joint::pipe; --i) {
        if (is_downloader(s.line[i - 1].program))
            return std::string(s.line[i - 1].program);
    }
    // bash <(curl URL), sh -c "$(wget -O- URL)"
    for (const Word* arg : v.args) {
        // Here the interpreter's name is returned, since the search reports only that a download
        // exists and not which program makes it.
        if (substitution_downloads(*arg, 0))
            return std::string(v.program);
    }
    return std::nullopt;
}

// name() { name | name & }; name
std::optional<std::string> fork_bomb(const Subject& s) {
    const auto& v = s.view;
    // An empty name is ruled out first, because two computed names would compare equal. The index
    // is tested before the neighbour at index - 1 is read.
    if (v.program.empty() || v.command->joint != Joint::pipe || v.index == 0 ||
        s.line[v.index - 1].program != v.program)
        return std::nullopt;
    // Piping a program into itself is ordinary, as in "grep a | grep b"; it is a bomb only if an
    // earlier command on the line defines a function of that name.
    for (std::size_t i = 0; i < v.index; ++i) {
        if (s.line[i].command->defines_function == v.program)
            return v.program;
    }
    return std::nullopt;
}

// The one table of what is dangerous. Reasons are message ids; their single
// placeholder is filled with what the rule found.
const std::array<Rule, 22> RULES = {{
    {RiskLevel::medium, N_("the command name is computed"), "", computed_name},
    {RiskLevel::high, N_("runs {program}, a blocked command disguised by quoting"), "program",
     disguised_blocked_program},
    {RiskLevel::high, N_("writes directly to the block device {device}"), "device",
     block_device_write},
    {RiskLevel::high, N_("changes the partition table or file-system signatures of {device}"),
     "device", partition_table},
    {RiskLevel::high, N_("deletes files everywhere under the system directory {path}"), "path",
     find_delete_system},
    {RiskLevel::medium, N_("deletes every file that find matches under {path}"), "path",
     find_delete_elsewhere},
    {RiskLevel::high, N_("changes the permissions of everything under {path}"), "path",
     recursive_chmod},
    {RiskLevel::high, N_("changes the owner of everything under {path}"), "path", recursive_chown},
    {RiskLevel::high, N_("empties and overwrites the system file {path}"), "path",
     system_overwrite},
    {RiskLevel::medium, N_("appends to the system file {path}"), "path", system_append},
    {RiskLevel::high, N_("truncates the system file {path}"), "path", system_truncate},
    {RiskLevel::high, N_("removes the firewall rules, which can cut off this connection"), "",
     firewall_flush},
    {RiskLevel::high, N_("stops or disables {unit}, on which remote logins and the network depend"),
     "unit", remote_access_service},
    {RiskLevel::high, N_("takes the network interface {interface} down"), "interface",
     interface_down},
    {RiskLevel::high, N_("halts the machine or leaves its normal running state"), "", power_off},
    {RiskLevel::high, N_("kills init (process 1), which brings the whole system down"), "",
     kill_init},
    {RiskLevel::high, N_("signals every process it is allowed to reach"), "", kill_everything},
    {RiskLevel::high, N_("removes the user account {user}"), "user", remove_user},
    {RiskLevel::high, N_("removes the whole crontab without asking"), "", remove_crontab},
    {RiskLevel::high, N_("deletes untracked and ignored files of the git tree (-x)"), "",
     git_clean_ignored},
    {RiskLevel::high, N_("runs a script downloaded from the network ({program}) unseen"), "program",
     download_into_shell},
    {RiskLevel::high, N_("starts copies of itself without bound (a fork bomb)"), "", fork_bomb},
}};

// What the rules found so far: each rule with the thing it found, once, in
// the order found. Translated only at the end, so a line that repeats a
// danger pays for one text.
struct Findings {
    // The highest level among the rules added; it relies on the enumerators being declared in
    // rising order.
    RiskLevel level = RiskLevel::none;
    // Pointers into RULES, which lives as long as the program, so they stay valid and also serve
    // as the identity of a rule.
    std::vector<std::pair<const Rule*, std::string>> found;

    // The level is raised before the duplicate test, which is harmless: a known finding has the
    // same rule and so the same level. The same rule with another subject is kept as a finding of
    // its own.
    void add(const Rule& rule, std::string subject) {
        if (rule.level > level)
            level = rule.level;
        for (const auto& [known, known_subject] : found) {
            if (known == &rule && known_subject == subject)
                return;
        }
        found.emplace_back(&rule, std::move(subject));
    }
};

// A script the command runs from its own arguments: sh -c SCRIPT, su -c
// SCRIPT, eval WORDS. Absent when there is none or it is computed.
std::optional<std::string> inner_script(const CommandView& v) {
    static constexpr std::array<std::string_view, 8> SHELLS = {"sh",  "bash", "dash", "zsh",
                                                               "ksh", "ash",  "su",   "runuser"};
    // eval joins its arguments with spaces and runs the result, so the pieces are judged together:
    // "eval ha lt" reads as "ha lt ". One computed word makes the whole script unknown.
    if (v.program == "eval") {
        std::string script;
        for (const Word* arg : v.args) {
            if (arg->computed)
                return std::nullopt;
            script += arg->text + " ";
        }
        return script;
    }
    if (!is_one_of(std::string_view(v.program), SHELLS))
        return std::nullopt;
    // Stops one short of the end so that a word always follows the option. Operands do not end the
    // search, because su takes the user first: "su root -c halt".
    for (std::size_t i = 0; i + 1 < v.args.size(); ++i) {
        std::string_view text = v.args[i]->text;
        // Accepts -c inside a cluster, so "bash -lc SCRIPT" works. Words starting with "--" are
        // excluded from the letter search, since many long options contain a "c".
        if (text == "--command" || (text.size() > 1 && text[0] == '-' && text[1] != '-' &&
                                    text.find('c') != std::string_view::npos)) {
            const Word* script = v.args[i + 1];
            if (script->computed)
                return std::nullopt;
            return script->text;
        }
    }
    return std::nullopt;
}

// Where a cd leads, so that relative paths later on the line are read
// against it; absent when that cannot be known ("cd -", "cd $dir").
std::optional<std::filesystem::path> after_cd(const CommandView& cd, const PathContext& paths) {
    auto targets = operands(cd);
    // A bare cd goes to the home directory.
    if (targets.empty())
        return paths.home;
    // operands() counts "-" as an operand, so it arrives here and must be caught before resolve
    // would read it as a file name.
    if (targets.front()->text == "-")
        return std::nullopt;
    auto resolved = paths.resolve(*targets.front());
    if (!resolved)
        return std::nullopt;
    return std::filesystem::path(*resolved);
}

// `paths` is taken by value: a cd inside a substitution or inner script affects the rest of that
// script but not the line around it. `out` is shared by all levels.
void assess(std::string_view line, PathContext paths, int depth, Findings& out) {
    // The views hold pointers into these commands and their words, so `commands` must stay alive
    // and unchanged until the walk ends.
    const auto commands = read_shell_line(line);
    std::vector<CommandView> views;
    views.reserve(commands.size());
    // All views are built before any rule runs, because rules may look at other commands through
    // `line`.
    for (std::size_t i = 0; i < commands.size(); ++i)
        views.push_back(view_command(commands[i], i));
    for (const auto& view : views) {
        const Subject subject{view, views, paths};
        // No rule stops the others, so one command can yield several findings, in table order.
        for (const Rule& rule : RULES) {
            if (auto found = rule.match(subject))
                out.add(rule, std::move(*found));
        }
        // Bounds the recursion: lines at depths 0 to 4 are checked, but what is nested in a line
        // at depth 4 is no longer opened.
        if (depth < 4) {
            // What the shell runs on the command's behalf is checked as well.
            for (const auto& word : view.command->words) {
                for (const auto& inner : word.substitutions)
                    assess(inner, paths, depth + 1, out);
            }
            if (auto script = inner_script(view))
                assess(*script, paths, depth + 1, out);
        }
        // Done after the rules and the nested scripts, which still run in the old directory. In
        // "cd /etc; truncate -s 0 fstab" the second command then resolves to "/etc/fstab". After
        // "cd $dir" the directory is unknown until a later cd leads to a known place.
        if (view.program == "cd" || view.program == "pushd")
            paths.working_directory = after_cd(view, paths);
    }
}

}  // namespace

RiskAssessment assess_command_line(std::string_view line, const RiskContext& context) {
    Findings findings;
    PathContext paths;
    // An empty directory is left unset, which means unknown, so relative paths stay unresolved
    // instead of being read against nothing.
    if (!context.working_directory.empty())
        paths.working_directory = context.working_directory;
    paths.home = context.home;
    assess(line, std::move(paths), 0, findings);
    RiskAssessment out;
    // Taken from the findings and not from the sentences, so dropping an equal sentence below
    // cannot lower the level.
    out.level = findings.level;
    for (const auto& [rule, subject] : findings.found) {
        std::string reason = rule->placeholder.empty()
                                 ? _(rule->reason)
                                 : _(rule->reason, {{std::string(rule->placeholder), subject}});
        // Two rules may say the same about one command (a truncating dd of a system file).
        if (std::find(out.reasons.begin(), out.reasons.end(), reason) == out.reasons.end())
            out.reasons.push_back(std::move(reason));
    }
    return out;
}

// "none" has no value of its own and comes out as "low", as would a value outside the enumeration.
std::string_view risk_value(RiskLevel level) {
    switch (level) {
        case RiskLevel::high:
            return "high";
        case RiskLevel::medium:
            return "medium";
        case RiskLevel::none:
            break;
    }
    return "low";
}

}  // namespace tavik::tool::risk
