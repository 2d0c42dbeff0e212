/*
 * Builds and reads the one-line requests a later launch sends the running instance over a local
 * stream socket, and the one-line answers that come back. line() writes a request, and parse() on
 * the instance's side refuses any line line() would not write. ask() connects within a retry
 * window, asks nothing of a peer of another user, sends the line and reads at most the longest
 * answer before a deadline; report() turns that answer into a log message and an exit status.
 * processStart() and secondsSinceBoot() both count from boot, so a start sent by one process can
 * be compared with the clock of another.
 */
#include "Quendel/Launch/InstanceRequest.hpp"

#include "Quendel/Launch/InstancePlace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace quendel {

namespace {

// Both sides compare these byte for byte; the answers include their line break, so an answer cut
// off before it matches none of them.
constexpr std::string_view showWord = "show";
constexpr std::string_view toggleWord = "toggle-dictation";
constexpr std::string_view doneLine = "done\n";
constexpr std::string_view notDoneLine = "not-done\n";
constexpr std::string_view repeatLine = "repeat\n";
// Tokens are short opaque words ("kwin-12", a startup id with its time); a longer one is not forwarded.
constexpr std::size_t longestToken = 512;
// A process start travels as seconds since boot with at most three decimals ("1234.567").
constexpr std::size_t longestStart = 24;

using Clock = std::chrono::steady_clock;

// Clamped to 0..60000: a passed deadline gives zero, so poll() returns at once, and a far one
// still fits poll()'s int.
int remainingMilliseconds(Clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, 60'000));
}

// An empty part passes, so callers test emptiness themselves where a part may not be empty.
bool allDigits(std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The start a toggle request names as its second word: whole decimal digits with at most three after a point,
// as line() writes them. Nothing for any other word.
std::optional<double> startNamedIn(std::string_view word) {
    // Traced: "1234.567" gives whole "1234" and fraction "567", so 1234.567; "12" passes with no
    // fraction; "12." fails on the empty fraction, ".5" on the empty whole, "1.2345" on four
    // decimals, and "-1" or "1e3" on a character that is not a digit.
    if (word.empty() || word.size() > longestStart) return std::nullopt;
    const std::size_t point = word.find('.');
    const std::string_view whole = word.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : word.substr(point + 1);
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction) || fraction.size() > 3) return std::nullopt;
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    double value = 0;
    // from_chars does not depend on the locale; the digits were checked above, and this also
    // refuses a word it cannot read whole.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// The word line() sends for a start; empty for one that could not be read back.
std::string startWord(std::optional<double> startedAt) {
    // A negative, NaN or infinite start is left out rather than sent as a word that parse would
    // refuse.
    if (!startedAt || !std::isfinite(*startedAt) || *startedAt < 0) return {};
    // Not printf's: the running instance's locale may write a decimal comma.
    std::array<char, 64> text{};
    // Exactly three decimals: 1234.5 becomes "1234.500". A value too large for 24 characters fails
    // the check below, and the toggle then goes without its start.
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), *startedAt, std::chars_format::fixed, 3);
    if (error != std::errc()) return {};
    const std::string word(text.data(), end);
    return startNamedIn(word) ? word : std::string();
}

// Splits at every single space and keeps empty words: "show  x" gives "show", "", "x", which parse
// refuses as three words, and an empty line gives one empty word, so words[0] always exists.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        const std::size_t space = line.find(' ', at);
        words.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) return words;
        at = space + 1;
    }
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
    // -1 means no descriptor, which the destructor leaves alone; with copying deleted, only one
    // object ever closes a given descriptor.
    int value = -1;
    explicit Descriptor(int v) : value(v) {}
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Waits for the descriptor to become ready for `events` until the deadline.
bool ready(int descriptor, short events, Clock::time_point deadline) {
    // A poll() interrupted by a signal is retried with the time then left; a timeout or any other
    // error gives false. Any result above zero counts as ready, POLLERR and POLLHUP included,
    // leaving send() or recv() to report the failure.
    while (true) {
        pollfd entry{descriptor, events, 0};
        const int result = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (result > 0) return true;
        if (result == 0 || errno != EINTR) return false;
    }
}

}  // namespace

// Traced: "show" + 1 + 512 = 517 against "toggle-dictation" + 1 + 24 = 41, so 517, plus the line
// break: 518.
const std::size_t InstanceRequest::longestLine =
    std::max(showWord.size() + 1 + longestToken, toggleWord.size() + 1 + longestStart) + 1;

const platform::Logger& InstanceRequest::log() {
    static const platform::Logger shared(std::string(InstancePlace::identifier), "instance");
    return shared;
}

// Traced: a show with token "kwin-12" gives "show kwin-12\n", one with no token "show\n", and a
// toggle started at 1234.5 gives "toggle-dictation 1234.500\n".
std::string InstanceRequest::line() const {
    std::string text(kind == Kind::toggleDictation ? toggleWord : showWord);
    if (kind == Kind::show && isTravellingToken(activationToken)) text += " " + activationToken;
    const std::string start = startWord(startedAt);
    if (kind == Kind::toggleDictation && !start.empty()) text += " " + start;
    return text + "\n";
}

// A bare "show" gives an empty token. "show " splits into "show" and an empty word, which is no
// travelling token, so it is refused. A bare "toggle-dictation" carries no start.
std::optional<InstanceRequest> InstanceRequest::parse(std::string_view line, double now) {
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.size() > 2) return std::nullopt;
    const std::string_view second = words.size() == 2 ? words[1] : std::string_view();
    if (words[0] == toggleWord) {
        if (words.size() == 1) return InstanceRequest{Kind::toggleDictation, {}, std::nullopt};
        const std::optional<double> startedAt = startNamedIn(second);
        if (!startedAt || *startedAt > now) return std::nullopt;
        return InstanceRequest{Kind::toggleDictation, {}, startedAt};
    }
    if (words[0] == showWord) {
        if (words.size() == 2 && !isTravellingToken(second)) return std::nullopt;
        return InstanceRequest{Kind::show, std::string(second), std::nullopt};
    }
    return std::nullopt;
}

// Unreachable, notDone and any value outside the enum all end after the switch as the not-done
// line.
std::string_view InstanceRequest::answerLine(Answer answer) {
    switch (answer) {
        case Answer::done: return doneLine;
        case Answer::repeat: return repeatLine;
        case Answer::notDone:
        case Answer::unreachable: break;
    }
    return notDoneLine;
}

InstanceRequest::Answer InstanceRequest::ask(const std::filesystem::path& socket, std::chrono::milliseconds reach) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // sun_path needs room for the closing zero, which the zeroed address already holds; a longer
    // path is not tried at all.
    if (path.empty() || path.size() >= sizeof address.sun_path) return Answer::unreachable;
    std::memcpy(address.sun_path, path.c_str(), path.size());

    // The connect deadline; sending may then run until patience past it, and reading gets a
    // patience of its own from the end of the send.
    const auto reached = Clock::now() + reach;
    std::optional<Descriptor> connection;
    while (!connection) {
        // A new socket for each attempt; the failed one is closed when its Descriptor leaves
        // scope. Non-blocking, so a full queue fails with EAGAIN instead of waiting.
        Descriptor attempt(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (attempt.value < 0) return Answer::unreachable;
        if (::connect(attempt.value, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // Taking the descriptor out leaves -1 behind, so the attempt's destructor does not
            // close the connection.
            connection.emplace(std::exchange(attempt.value, -1));
            break;
        }
        // Nothing listens yet, or its queue of new connections is full: the running instance may be between
        // taking its lock and listening, or busy for a moment.
        const bool worthAgain = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR;
        // With reach zero the first failure already leaves no time, so there is one try; between
        // tries the wait is 50 ms or whatever is left, if less.
        if (!worthAgain || remainingMilliseconds(reached) == 0) return Answer::unreachable;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, remainingMilliseconds(reached))));
    }
    const int descriptor = connection->value;
    // Checked before anything is sent, so the request never reaches a process of another user.
    if (!peerIsThisUser(descriptor)) {
        log().error("На " + path + " отвечает процесс другого пользователя");
        return Answer::unreachable;
    }
    const std::string request = line();
    std::size_t sent = 0;
    while (sent < request.size()) {
        if (!ready(descriptor, POLLOUT, reached + patience)) return Answer::unreachable;
        // MSG_NOSIGNAL: a peer that closed gives an error here instead of a SIGPIPE that would end
        // the launch. A partial send resumes at `sent`.
        const ssize_t written = ::send(descriptor, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno != EAGAIN && errno != EINTR) return Answer::unreachable;
        if (written > 0) sent += static_cast<std::size_t>(written);
    }
    // One short line comes back; anything longer is no answer of ours.
    const auto answered = Clock::now() + patience;
    std::string answer;
    // "not-done\n", nine bytes. recv() is asked only for what is still missing, so no more than
    // nine bytes are ever read.
    const std::size_t longestAnswer = std::max({doneLine.size(), notDoneLine.size(), repeatLine.size()});
    while (answer.find('\n') == std::string::npos && answer.size() < longestAnswer) {
        if (!ready(descriptor, POLLIN, answered)) break;
        std::array<char, 16> buffer{};
        const ssize_t got = ::recv(descriptor, buffer.data(), std::min(buffer.size(), longestAnswer - answer.size()), 0);
        // Zero means the peer closed. EAGAIN after a readiness report goes back to poll(); any
        // other error stops reading.
        if (got == 0) break;
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        answer.append(buffer.data(), static_cast<std::size_t>(got));
    }
    // Only a whole line counts: "done" with no line break, a timeout or unknown text all give
    // notDone. "done\nxy" still reads as done.
    const std::size_t end = answer.find('\n');
    const std::string_view line = end == std::string::npos ? std::string_view() : std::string_view(answer).substr(0, end + 1);
    if (line == doneLine) return Answer::done;
    if (line == repeatLine) return Answer::repeat;
    return Answer::notDone;
}

// Only done gives exit status 0.
int InstanceRequest::report(Answer answer) const {
    const bool toggle = kind == Kind::toggleDictation;
    switch (answer) {
        case Answer::done:
            log().info(toggle ? "quendel уже запущен: диктовка переключена" : "quendel уже запущен: его окно выведено вперёд");
            return 0;
        case Answer::notDone:
            log().error(toggle ? "quendel уже запущен, но не переключил диктовку"
                               : "quendel уже запущен, но рабочий стол не вывел его окно вперёд");
            return 1;
        case Answer::repeat:
            log().error("quendel уже запущен и принял команду за повтор клавиш удерживаемого сочетания: диктовка не "
                        "переключена");
            return 1;
        case Answer::unreachable: break;
    }
    log().error("quendel уже запущен, но не отвечает");
    return 1;
}

bool InstanceRequest::peerIsThisUser(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED holds the credentials the peer had when it connected; a negative descriptor, a
    // failed call or a short answer all count as another user.
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return size == sizeof peer && peer.uid == ::geteuid();
}

// Only bytes 0x21 to 0x7e pass: spaces, control bytes and bytes of 0x80 and above all fail,
// whether char is signed or not.
bool InstanceRequest::isTravellingToken(std::string_view token) {
    if (token.empty() || token.size() > longestToken) return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<double> InstanceRequest::processStart() {
    // The 22nd field of /proc/self/stat, in clock ticks.
    const Descriptor stat(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (stat.value < 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    const ssize_t got = ::read(stat.value, buffer.data(), buffer.size());
    if (got <= 0) return std::nullopt;
    const std::string_view line(buffer.data(), static_cast<std::size_t>(got));
    // The command name in parentheses may hold spaces: the fields are counted after its closing one.
    const std::size_t close = line.rfind(')');
    // close + 2 skips ") ". With no room after it, or no ')' at all, there is no start.
    if (close == std::string_view::npos || close + 2 > line.size()) return std::nullopt;
    const std::vector<std::string_view> fields = wordsOf(line.substr(close + 2));
    // Index 0 is field 3, so field 22 is index 19.
    constexpr std::size_t startField = 22 - 3;  // the fields after ")" begin with the 3rd
    if (fields.size() <= startField) return std::nullopt;
    unsigned long long ticks = 0;
    const std::string_view field = fields[startField];
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (error != std::errc() || end != field.data() + field.size() || perSecond <= 0) return std::nullopt;
    // Traced: with 100 ticks per second, 123456 ticks give 1234.56 seconds.
    return static_cast<double>(ticks) / static_cast<double>(perSecond);
}

double InstanceRequest::secondsSinceBoot() {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0;
    // Traced: 5 seconds and 250000000 nanoseconds give 5.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace quendel
