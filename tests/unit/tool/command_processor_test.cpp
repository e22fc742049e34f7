/*
 * Runs lines through process_command and compares the events that come back, together with the
 * prompts a scripted chat client was sent; from the two a test can tell whether a line ran, was
 * refused or went to the model. The command tests mostly use consume(), which drains the stream
 * into simple pieces and keeps an error apart. A gate and a terminal that record what they are
 * told plug in through CommandOptions. Real shells and temporary directories are used, so PATH
 * decides what counts as a program. The expected texts depend on the locale, which the fixtures
 * set and put back.
 */
#include "tool/command_processor.hpp"
#include <algorithm>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/openai.hpp"
#include "backend/vorla/mcp_helpers.hpp"
#include "fakes/openai_fake.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"
#include "support/answer_events.hpp"
#include "support/support.hpp"
#include "tool/program_lookup.hpp"
#include "unit/runtime/loop_fixture.hpp"
#include "unit/vorla/fixture.hpp"

namespace tavik::tool {
namespace {

// An event as the output shows it: Markdown for answer text, plain for the
// rest (a tool step by its short text).
struct OutputPiece {
    std::string content;
    bool is_llm_output = false;
    bool standard_error = false;

    bool operator==(const OutputPiece&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages;
// PrintToString quotes and escapes the text, so line breaks and stray bytes show.
void PrintTo(const OutputPiece& piece, std::ostream* out) {
    *out << (piece.is_llm_output    ? "model "
             : piece.standard_error ? "stderr "
                                    : "plain ")
         << ::testing::PrintToString(piece.content);
}

// Turns an event into its comparable form: answer text is marked as model output, command output
// keeps its channel, and other events become the short text of describe(), such as "[step
// s1|disk_usage running]".
OutputPiece piece_of(const backend::AnswerEvent& event) {
    if (const auto* text = std::get_if<backend::AnswerText>(&event))
        return {text->text, true};
    if (const auto* output = std::get_if<backend::CommandOutput>(&event))
        return {output->text, false, output->channel == backend::OutputChannel::standard_error};
    return {testing::describe(event), false};
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Pieces = std::vector<OutputPiece>;
using testing::ScopedEnv;
using testing::TempDir;

// A chat client answering every prompt with the same chunks (and, when told
// to, failing after them); it keeps the prompts it was sent.
class ScriptedChat : public backend::LLMClientBase {
  public:
    ScriptedChat(asio::any_io_executor ex, const std::vector<std::string>& texts, bool fail = false)
        : ex_(std::move(ex)), chunks_(answer_texts(texts)), fail_(fail) {}
    // Answers with these events instead of texts.
    static ScriptedChat with_events(asio::any_io_executor ex,
                                    std::vector<backend::AnswerEvent> events) {
        ScriptedChat chat(std::move(ex), std::vector<std::string>{});
        chat.chunks_ = std::move(events);
        return chat;
    }

    backend::AnswerStream get_llm_response(std::string prompt) override {
        // Recorded in the call itself, before a single event is read, so a test sees the prompt
        // even when the answer then fails.
        prompts.push_back(std::move(prompt));
        // The writer holds copies of the chunks and the flag rather than a pointer to the client,
        // so it does not depend on a client that a test may replace by assignment.
        return backend::AnswerStream::start(
            ex_,
            [chunks = chunks_, fail = fail_](backend::AnswerWriter& out) -> asio::awaitable<void> {
                for (const auto& chunk : chunks) {
                    backend::AnswerEvent event = chunk;
                    co_await out.write(std::move(event));
                }
                // Thrown after the chunks are written, so a reader meets the partial answer first
                // and the error second.
                if (fail)
                    throw std::runtime_error("service unavailable");
            });
    }
    asio::awaitable<void> interrupt() override { co_return; }
    asio::awaitable<std::vector<backend::ModelInfo>> get_available_models() override {
        co_return std::vector<backend::ModelInfo>{};
    }
    void reset_conversation() override {}
    asio::awaitable<void> close() override { co_return; }

    std::vector<std::string> prompts;

  private:
    static std::vector<backend::AnswerEvent> answer_texts(const std::vector<std::string>& texts) {
        std::vector<backend::AnswerEvent> events;
        for (const auto& text : texts)
            events.emplace_back(backend::AnswerText{text});
        return events;
    }

    asio::any_io_executor ex_;
    std::vector<backend::AnswerEvent> chunks_;
    bool fail_;
};

// The mode ends up as 0744, since fs::permissions replaces the old bits by default; the owner, who
// runs the test, can execute the script.
void make_executable(const fs::path& path, const std::string& script) {
    testing::write_text(path, script);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class CommandProcessorTest : public runtime::LoopTest {
  protected:
    void SetUp() override { i18n::set_locale("zh_CN"); }
    void TearDown() override { i18n::set_locale(i18n::FALLBACK_LOCALE); }

    struct Outcome {
        Pieces pieces;
        std::exception_ptr error;
    };

    // Drains the stream to its end. An exception is stored next to the pieces instead of leaving
    // the function, so a test can check what arrived before a failure as well as the failure. The
    // coroutine captures by reference, which holds because run() returns after it has finished,
    // while the lambda still exists.
    Outcome consume(const std::string& line, const CommandOptions& options = {}) {
        return run([&]() -> asio::awaitable<Outcome> {
            Outcome outcome;
            auto stream = process_command(ex(), line, chat, options);
            try {
                while (auto piece = co_await stream.next())
                    outcome.pieces.push_back(piece_of(*piece));
            } catch (...) {
                outcome.error = std::current_exception();
            }
            co_return outcome;
        }());
    }

    static OutputPiece answer(const std::string& text) { return {text, true}; }
    static OutputPiece plain(const std::string& text) { return {text, false}; }
    static OutputPiece error_output(const std::string& text) { return {text, false, true}; }

    // Two chunks, so a test sees that the answer arrives piece by piece rather than joined. One
    // client serves the whole test, and its prompts add up until cleared.
    ScriptedChat chat{ex(), {"analysis ", "done"}};
    const OutputPiece done_ok = plain("\n[命令完成] 退出码: 0");
};

TEST(CommandSafety, AnyBlacklistedSubstringBlocks) {
    // The match is on text, not on words: "ls --format=long" is stopped by the "rm" inside
    // "format", and "echo sudo" although it would just print the word.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ls -l", true},
        {"", true},
        {"RM -rf /", true},  // the check is case-sensitive
        {"rm -rf /tmp/x", false},
        {"ls --format=long", false},
        {"echo sudo", false},
        {"mkfs.ext4 /dev/sdb", false},
        {"systemctl reboot", false},
        {"echo a; shutdown now", false},
    };
    for (const auto& [line, safe] : cases) {
        EXPECT_EQ(is_command_safe(line), safe) << line;
    }
}

TEST(ProgramLookup, FollowsPathInOrderAndWantsExecutableFiles) {
    TempDir dir;
    const fs::path first = dir / "first";
    const fs::path second = dir / "second";
    fs::create_directories(first / "subdir");
    fs::create_directories(second);
    make_executable(first / "hello", "#!/bin/sh\n");
    testing::write_text(first / "tool", "#!/bin/sh\n");  // not executable
    make_executable(second / "tool", "#!/bin/sh\n");
    fs::create_symlink(first / "hello", first / "alias");
    const std::string path = first.string() + ":" + second.string();

    struct Case {
        std::optional<std::string> path;
        std::string word;
        bool found;
    };
    // A word with a slash is checked as a path of its own, and a directory does not count as a
    // program even though its execute bits are set. "alias" shows that links are followed, and
    // "hello" with `second` alone that a directory outside PATH is not searched.
    const std::vector<Case> cases = {
        {path, "hello", true},
        {path, "alias", true},
        {path, "tool", true},  // skipped in `first`, found in `second`
        {path, "subdir", false},
        {path, "cd", false},
        {path, "missing", false},
        {path, "", false},
        {path, (first / "hello").string(), true},
        {path, (first / "tool").string(), false},
        {path, first.string(), false},
        {second.string(), "hello", false},
        {std::nullopt, "sh", true},  // the shell's default search path
    };
    for (const auto& c : cases) {
        ScopedEnv env("PATH", c.path);
        EXPECT_EQ(names_executable_program(c.word), c.found)
            << c.word << " with PATH=" << c.path.value_or("<unset>");
    }
}

TEST_F(CommandProcessorTest, ProgramsRunAndEverythingElseIsAQuestion) {
    TempDir dir;
    make_executable(dir / "hello", "#!/bin/sh\necho \"hi from $1\"\n");
    // A fixed PATH keeps the outcome independent of the caller's own: `hello` must be found, while
    // `what` and `cd` must not name programs.
    ScopedEnv env("PATH", dir.path().string() + ":/usr/bin:/bin");

    struct Case {
        std::string line;
        Pieces pieces;
        std::vector<std::string> prompts;
    };
    const std::vector<Case> cases = {
        {"hello world", {plain("hi from world\n"), done_ok}, {}},
        {"  \thello", {plain("hi from \n"), done_ok}, {}},
        {"cd /tmp", {answer("analysis "), answer("done")}, {"cd /tmp"}},
        // The blacklist guards commands only; a question may name anything.
        {"what is rm", {answer("analysis "), answer("done")}, {"what is rm"}},
        // Chinese input methods type U+3000 between words; so do some
        // keyboards U+00A0. Inside quotes it belongs to the argument.
        {"hello\u3000world", {plain("hi from world\n"), done_ok}, {}},
        {"\u3000hello\u00A0'a\u3000b'", {plain("hi from a\u3000b\n"), done_ok}, {}},
        {"cd\u3000/tmp", {answer("analysis "), answer("done")}, {"cd\u3000/tmp"}},
        {" \t\u3000\u2003", {answer("请输入有效命令或问题。")}, {}},
        {" \t ", {answer("请输入有效命令或问题。")}, {}},
        {"", {answer("请输入有效命令或问题。")}, {}},
    };
    for (const auto& c : cases) {
        chat.prompts.clear();
        auto outcome = consume(c.line);
        EXPECT_FALSE(outcome.error) << c.line;
        EXPECT_EQ(outcome.pieces, c.pieces) << c.line;
        EXPECT_EQ(chat.prompts, c.prompts) << c.line;
    }
}

// The command's output as the view shows it: lines that arrive together
// travel in one piece, so only their text and order matter.
std::string command_output(const Pieces& pieces) {
    // Leaves out the last piece, which is the summary and is checked by the callers. Written as i
    // + 1 < size(), the condition gives "" for an empty list, where size() - 1 would wrap round.
    std::string text;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        EXPECT_FALSE(pieces[i].is_llm_output);
        text += pieces[i].content;
    }
    return text;
}

TEST_F(CommandProcessorTest, ListingStreamsItsLinesThenTheSummary) {
    TempDir dir;
    testing::write_text(dir / "notes.txt", "x");
    // ls translates its "total" line; the C locale keeps it in English for the check below.
    ScopedEnv c_locale("LC_ALL", "C");
    // Named through the environment: a random temp name may hold a blocked
    // word ("rm") and the line would never run.
    ScopedEnv listed("LISTED_DIR", dir.path().string());
    auto outcome = consume("ls -l \"$LISTED_DIR\"");
    ASSERT_FALSE(outcome.error);
    ASSERT_GE(outcome.pieces.size(), 2u);
    std::string output = command_output(outcome.pieces);
    EXPECT_TRUE(output.starts_with("total ")) << output;
    EXPECT_TRUE(output.ends_with(" notes.txt\n")) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
    EXPECT_EQ(outcome.pieces.back(), done_ok);
    EXPECT_TRUE(chat.prompts.empty());
}

TEST_F(CommandProcessorTest, OutputBecomesTextLines) {
    // The raw string hands the escapes to printf untouched. A lone \r becomes a line break, \r\n
    // becomes one break and not two, and the byte 0xFF, never valid in UTF-8, becomes U+FFFD.
    auto outcome = consume(R"(printf 'a\rb\r\nc\377\n')");
    EXPECT_EQ(command_output(outcome.pieces), "a\nb\nc\xEF\xBF\xBD\n");
    EXPECT_EQ(outcome.pieces.back(), done_ok);
}

TEST_F(CommandProcessorTest, FailedCommandIsAnalysedWithItsStderr) {
    struct Case {
        std::string line;
        std::string status;
        std::string stderr_text;
    };
    // An end by signal is given as the negative signal number: the shell kills itself with
    // SIGKILL, which is 9, so the status is -9.
    const std::vector<Case> cases = {
        {"false", "1", ""},
        {"echo 'no such file' >&2; exit 3", "3", "no such file\n"},
        {"kill -KILL $$", "-9", ""},
    };
    for (const auto& c : cases) {
        chat.prompts.clear();
        auto outcome = consume(c.line);
        EXPECT_FALSE(outcome.error) << c.line;
        Pieces expected = {plain("[命令失败] 退出码: " + c.status)};
        // Without standard error there is no piece for it, yet the prompt below keeps its heading
        // with nothing after it.
        if (!c.stderr_text.empty())
            expected.push_back(error_output(c.stderr_text));
        expected.push_back(answer("analysis "));
        expected.push_back(answer("done"));
        EXPECT_EQ(outcome.pieces, expected) << c.line;
        EXPECT_EQ(chat.prompts,
                  std::vector<std::string>{"命令 '" + c.line + "' 以非零状态 " + c.status +
                                           " 退出。\n标准错误输出如下：\n" + c.stderr_text +
                                           "\n请分析原因并提供解决建议。"});
    }
}

// Standard error of any size: the user sees its last lines, the model its
// first and last, and no secret leaves the host.
TEST_F(CommandProcessorTest, LongErrorsAreBoundedAndTheirSecretsStayHome) {
    log::add_secret("sk-unit-configured-key");
    TempDir dir;
    make_executable(dir / "fail",
                    "#!/bin/sh\n"
                    "echo 'first password=hunter2' >&2\n"
                    "echo 'using sk-unit-configured-key' >&2\n"
                    "i=3; while [ $i -le 298 ]; do echo \"noise $i\" >&2; i=$((i+1)); done\n"
                    "echo 'Authorization: Bearer abc.def.ghi' >&2\n"
                    "echo 'last token: t0k3n-value' >&2\n"
                    "exit 2\n");
    ScopedEnv script("FAILING_SCRIPT", (dir / "fail").string());
    auto outcome = consume("sh \"$FAILING_SCRIPT\"");
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.pieces.size(), 4u);
    EXPECT_EQ(outcome.pieces[0], plain("[命令失败] 退出码: 2"));

    const OutputPiece& shown = outcome.pieces[1];
    EXPECT_TRUE(shown.standard_error);
    EXPECT_TRUE(shown.content.starts_with("[省略了 100 行标准错误输出]\nnoise 101\n"))
        << shown.content.substr(0, 80);
    // The user's copy keeps the secret as the script printed it; the replacing is done for the
    // prompt.
    EXPECT_TRUE(shown.content.ends_with("last token: t0k3n-value\n"));
    EXPECT_EQ(std::count(shown.content.begin(), shown.content.end(), '\n'), 201);

    ASSERT_EQ(chat.prompts.size(), 1u);
    const std::string& prompt = chat.prompts[0];
    for (const char* secret : {"hunter2", "sk-unit-configured-key", "abc.def.ghi", "t0k3n-value"})
        EXPECT_EQ(prompt.find(secret), std::string::npos) << secret;
    for (const char* kept : {"first password=[redacted]\nusing [redacted]\nnoise 3\n",
                             "noise 100\n[省略了 100 行标准错误输出]\nnoise 201\n",
                             "Authorization: Bearer [redacted]\nlast token: [redacted]\n"})
        EXPECT_NE(prompt.find(kept), std::string::npos) << kept << "\n" << prompt;
}

// A gate that answers from a list and remembers what it was told.
class ListedGate : public risk::CommandGate {
  public:
    explicit ListedGate(std::vector<std::string> refused) : refused_(std::move(refused)) {}
    void blocked(const std::string& line) override { told.push_back("blocked " + line); }
    // Admits a line unless it equals an entry of the list character for character, and notes the
    // decision, so `told` also shows the order of the calls.
    asio::awaitable<bool> admit(const std::string& line) override {
        const bool admitted = std::find(refused_.begin(), refused_.end(), line) == refused_.end();
        told.push_back((admitted ? "admitted " : "refused ") + line);
        co_return admitted;
    }
    void finished(const std::string& line, std::optional<int> status,
                  std::chrono::steady_clock::duration) override {
        told.push_back("finished " + line + " " + (status ? std::to_string(*status) : "-"));
    }
    std::vector<std::string> told;

  private:
    std::vector<std::string> refused_;
};

TEST_F(CommandProcessorTest, TheGateDecidesAfterTheBlacklistAndHearsHowLinesEnded) {
    TempDir dir;
    ScopedEnv witness("WITNESS", (dir / "ran").string());
    const std::string refused = "touch \"$WITNESS\"";
    ListedGate gate({refused});
    CommandOptions options;
    options.gate = &gate;
    EXPECT_EQ(consume(refused, options).pieces, Pieces{plain("[未执行] " + refused)});
    EXPECT_FALSE(fs::exists(dir / "ran"));
    // An admitted line is reported again when it ends, here with status 3; a blacklisted one is
    // reported as blocked without a call to admit(); a question leaves no entry at all.
    consume("sh -c 'exit 3'", options);
    consume("echo sudo", options);
    consume("what is a pipe", options);
    EXPECT_EQ(gate.told,
              (std::vector<std::string>{"refused " + refused, "admitted sh -c 'exit 3'",
                                        "finished sh -c 'exit 3' 3", "blocked echo sudo"}));
}

TEST_F(CommandProcessorTest, BlockedCommandsNeitherRunNorReachTheModel) {
    TempDir dir;
    const fs::path witness = dir / "ran";
    // The last line starts with a part that would create the witness; the file's absence shows
    // that the whole line is judged before its first part runs.
    const std::vector<std::string> lines = {
        "ls --format=long",
        "echo sudo",
        "touch " + witness.string() + "; echo reboot",
    };
    for (const auto& line : lines) {
        auto outcome = consume(line);
        EXPECT_EQ(outcome.pieces, Pieces{answer("检测到不安全命令，已阻止执行。")}) << line;
    }
    EXPECT_FALSE(fs::exists(witness));
    EXPECT_TRUE(chat.prompts.empty());
}

TEST_F(CommandProcessorTest, ToolStepsInAnAnswerPassThroughAsSteps) {
    backend::ToolStepStatus step{"s1", "disk_usage", backend::StepState::running, {}};
    // Words of a step's status are ordinary answer text.
    const std::string finished = "step " + vorla::MCPMessageTemplates::completed_indicator();
    // What counts is the event's type: the words of a finished step inside AnswerText must come
    // back as answer text, while the ToolStepStatus value among them comes back as a step.
    chat = ScriptedChat::with_events(
        ex(), {backend::AnswerText{"A pipe "}, step, backend::AnswerText{"joins "},
               backend::AnswerText{finished}, backend::AnswerText{"programs."}});
    auto outcome = consume("what is a pipe");
    EXPECT_EQ(outcome.pieces, (Pieces{answer("A pipe "), plain("[step s1|disk_usage running]"),
                                      answer("joins "), answer(finished), answer("programs.")}));
    EXPECT_EQ(chat.prompts, std::vector<std::string>{"what is a pipe"});
}

TEST_F(CommandProcessorTest, ChatClientErrorsEndTheStream) {
    chat = ScriptedChat(ex(), {"partial"}, /*fail=*/true);
    // Two ways to the model: a question directly, and a failing command through its analysis. The
    // second has the summary before the answer, hence the check of the last piece alone.
    for (const std::string line : {"what is a pipe", "false"}) {
        auto outcome = consume(line);
        ASSERT_TRUE(outcome.error) << line;
        EXPECT_THROW(std::rethrow_exception(outcome.error), std::runtime_error);
        EXPECT_EQ(outcome.pieces.back(), answer("partial")) << line;
    }
}

TEST_F(CommandProcessorTest, StartFailureIsReportedAndAnalysed) {
    TempDir dir;
    testing::write_text(dir / "not-executable", "#!/bin/sh\n");
    // The line is fine here; it is the shell that cannot be started: it does not exist, lacks the
    // execute bit, or is a directory. There is no exit code to show, so the summary and the prompt
    // differ from those of a failed command.
    for (const fs::path& shell : {dir / "missing", dir / "not-executable", dir.path()}) {
        chat.prompts.clear();
        CommandOptions options;
        options.shell = shell.string();
        auto outcome = consume("echo hi", options);
        EXPECT_FALSE(outcome.error) << shell;
        EXPECT_EQ(outcome.pieces, (Pieces{plain("[命令启动失败] 无法创建子进程"),
                                          answer("analysis "), answer("done")}))
            << shell;
        EXPECT_EQ(chat.prompts, std::vector<std::string>{
                                    "无法启动命令 'echo hi'，请分析可能原因并给出解决建议。"});
    }
}

TEST_F(CommandProcessorTest, CancellationTerminatesTheCommandBeforeItGoesOn) {
    struct Case {
        std::string line;
        Clock::duration at_least;
    };
    // Both lines print $$, the shell's process ID, before they wait, and the test takes it as the
    // ID of the process group. The second begins with `true` because the first word must name a
    // program, and `trap` is built into the shell.
    const std::vector<Case> cases = {
        {"echo $$; sleep 100 | cat", 0ms},
        // The ignored SIGTERM is inherited by sleep: only SIGKILL ends the group.
        {"true ; trap '' TERM; echo $$; while :; do sleep 0.05; done", 300ms},
    };
    CommandOptions options;
    // The time between SIGTERM and SIGKILL. The second case ignores SIGTERM, so it cannot end
    // sooner than these 300 ms, which is its at_least.
    options.term_timeout = 300ms;
    for (const auto& c : cases) {
        int pgid = -1;
        bool leader_gone_when_told = false;
        Clock::time_point told;
        std::optional<runtime::TaskOutcome> outcome;
        runtime::TaskSet tasks(ex(), [&](const runtime::TaskOutcome& o) { outcome = o; });
        // Named: the coroutine reads its captures for as long as it runs.
        auto consume_line = [&]() -> asio::awaitable<void> {
            auto stream = process_command(ex(), c.line, chat, options);
            try {
                // The first output is the ID with a line break, where stoi stops; -1 means that it
                // has not been read yet.
                while (auto piece = co_await stream.next()) {
                    if (pgid < 0)
                        pgid = std::stoi(std::get<backend::CommandOutput>(*piece).text);
                }
            } catch (...) {
                // The reader must hear of the cancellation after the shell is gone, not before, so
                // the time and the /proc entry are taken right here. Without the rethrow the task
                // would end normally and not count as cancelled.
                told = Clock::now();
                leader_gone_when_told = !fs::exists("/proc/" + std::to_string(pgid));
                throw;
            }
        };
        tasks.spawn("line", consume_line());
        // Up to 500 rounds of 10 ms, about five seconds; run() drives the loop in which the
        // spawned task makes progress.
        for (int i = 0; i < 500 && pgid < 0; ++i)
            run(runtime::sleep_for(10ms));
        ASSERT_GT(pgid, 0) << c.line;
        const auto cancelled_at = Clock::now();
        tasks.cancel_all();
        run(tasks.wait_all());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, runtime::TaskOutcome::Kind::cancelled) << c.line;
        EXPECT_TRUE(leader_gone_when_told) << c.line;
        EXPECT_GE(told - cancelled_at, c.at_least) << c.line;
        EXPECT_LT(told - cancelled_at, c.at_least + 1s) << c.line;
        // The check above covered the leader alone; this one waits for the rest of the group, such
        // as sleep and cat.
        EXPECT_TRUE(testing::wait_for_process_group_exit(pgid, 1000ms)) << c.line;
        EXPECT_TRUE(chat.prompts.empty());
    }
}

// Both real clients against their loopback services, answering with text
// that uses the words of a finished step.
class AnswerWordsTest : public vorla::testing::VorlaTest {
  protected:
    void SetUp() override { i18n::set_locale("en_US"); }
    void TearDown() override { i18n::set_locale(i18n::FALLBACK_LOCALE); }

    Pieces answer_to(backend::LLMClientBase& llm) {
        return run([&]() -> asio::awaitable<Pieces> {
            Pieces pieces;
            auto stream = process_command(io.get_executor(), "what happened", llm);
            while (auto piece = co_await stream.next())
                pieces.push_back(piece_of(*piece));
            co_return pieces;
        }());
    }
};

TEST_F(AnswerWordsTest, AnswerThatSaysTheJobCompletedStaysMarkdownWithEitherClient) {
    const std::string said = "The job **completed**: 执行完成, nothing failed.";
    // Guards the premise: if the indicator's wording changed, the text might no longer contain it
    // and the checks below would prove nothing.
    ASSERT_NE(said.find(vorla::MCPMessageTemplates::completed_indicator()), std::string::npos);

    testing::OpenAIFake openai;
    openai.queue_answer(testing::ChatAnswer::chunks({said}));
    backend::OpenAIClient openai_client(io.get_executor(), openai.base_url(), "fake-chat");
    EXPECT_EQ(answer_to(openai_client), (Pieces{OutputPiece{said, true}}));

    server.on("/api/chat", testing::Script::sse({vorla::testing::text_event(said)}));
    EXPECT_EQ(answer_to(*client), (Pieces{OutputPiece{said, true}}));
}

// A captured program that says it has no terminal, on either stream, gets
// the hint to run it on one; any other failure does not.
TEST_F(CommandProcessorTest, ACommandThatNeedsATerminalIsToldHowToRunIt) {
    auto hint = [](const std::string& line) {
        return plain("此程序需要终端：请以 !" + line + " 运行");
    };
    const OutputPiece failed = plain("[命令失败] 退出码: 1");
    const std::string on_stderr = "echo 'stty: Inappropriate ioctl for device' >&2; exit 1";
    const std::string on_stdout = "echo 'top: failed tty get'; exit 1";
    struct Case {
        std::string line;
        Pieces expected;
    };
    auto errors = [](const std::string& text) { return OutputPiece{text, false, true}; };
    // The hint stands between the summary and standard error, and the analysis still follows. It
    // takes both a telling message and a failure: "not a tty" with exit code 0 gets none, and
    // neither does exit 1 with an ordinary message.
    const std::vector<Case> cases = {
        {on_stderr,
         {failed, hint(on_stderr), errors("stty: Inappropriate ioctl for device\n"),
          answer("analysis "), answer("done")}},
        {on_stdout,
         {plain("top: failed tty get\n"), failed, hint(on_stdout), answer("analysis "),
          answer("done")}},
        {"echo 'not a tty'", {plain("not a tty\n"), done_ok}},
        {"echo 'no such file' >&2; exit 1",
         {failed, errors("no such file\n"), answer("analysis "), answer("done")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(consume(c.line).pieces, c.expected) << c.line;
}

// Records the lines it is asked to run on the terminal, which ends them
// with its status.
class RecordingTerminal : public TerminalRunner {
  public:
    // Nothing is run; the fixed status 3 must turn up in the summary.
    asio::awaitable<int> run_on_terminal(std::string line) override {
        lines.push_back(std::move(line));
        co_return 3;
    }
    std::vector<std::string> lines;
};

// Lines for the terminal go to it after the usual decision, and only the
// summary follows: nothing was captured, nothing goes to the model.
TEST_F(CommandProcessorTest, LinesForTheTerminalAreDecidedThenRunThere) {
    RecordingTerminal terminal;
    CommandOptions options;
    options.terminal = &terminal;
    auto outcome = consume("!sh -c 'read x'", options);
    EXPECT_EQ(outcome.pieces, Pieces{plain("[命令失败] 退出码: 3")});
    // `top` goes to the terminal without a "!", and the U+3000 after it arrives there as an
    // ordinary space.
    outcome = consume("top　-d 1", options);
    EXPECT_EQ(terminal.lines, (std::vector<std::string>{"sh -c 'read x'", "top -d 1"}));
    EXPECT_TRUE(chat.prompts.empty());

    // Emptied so that the check at the end covers the three lines that follow: one blocked, one a
    // question, and one an ordinary program whose output is captured as usual.
    terminal.lines.clear();
    outcome = consume("!rm -r /tmp/x", options);
    EXPECT_EQ(outcome.pieces, Pieces{answer("检测到不安全命令，已阻止执行。")});
    // The "!" does not force a run: `what` names no program, so the line goes to the chat, without
    // the "!" and the space after it.
    outcome = consume("! what is a pipe", options);
    EXPECT_EQ(chat.prompts, std::vector<std::string>{"what is a pipe"});
    outcome = consume("echo captured", options);
    EXPECT_EQ(outcome.pieces.front(), plain("captured\n"));
    EXPECT_TRUE(terminal.lines.empty());
}

}  // namespace
}  // namespace tavik::tool
