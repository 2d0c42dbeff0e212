// Reader of the program text. Whitespace (line breaks included) separates tokens and means nothing else;
// both spellings of scalars (tensor<int32, []>(1) and int32(1)) and of multi-result statements (with and
// without parentheses) are accepted anywhere.

#include "Platform/ML/Runtime/Graph.hpp"
#include "Platform/ML/Runtime/Mil/Program.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <deque>

namespace platform::ml::runtime::mil {

namespace {

// Hostile files could nest brackets deeply enough to exhaust the stack; real programs nest a few levels.
constexpr int maximumNesting = 64;

// One unit of the text. For an identifier or number, text is the spelling as written, sign
// included for a number. For a string it is the content with escapes already resolved, and for
// punctuation it is the character itself. The end kind, with empty text, is what the lexer gives
// once the text runs out; line is where the token starts.
struct Token {
    enum class Kind { identifier, number, string, punctuation, end };
    Kind kind = Kind::end;
    std::string text;
    int line = 0;
};

// '@' may appear inside an identifier but cannot start one. The unsigned char casts keep bytes
// above 127 from reaching <cctype> as negative values.
bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Lengths are compared first, so std::equal never reads past the end of b. This lets "-Inf",
// "+NaN" and "-INFINITY" all lex as numbers.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Every lexing and parsing failure goes through here. The message is prefixed with the line
// number, and the function never returns, so callers use it where they would otherwise need a
// return.
[[noreturn]] void syntaxError(int line, const std::string& message) {
    throw RuntimeError(RuntimeError::Kind::invalidModel, "model.mil line " + std::to_string(line) + ": " + message);
}

// Cuts a string_view into tokens on demand, tracking a 1-based line number. It keeps only a view,
// so the text has to outlive it.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // The next token; at the end of the text, an end token every time.
    Token next() {
        // The failure is recorded before the exception is rethrown unchanged.
        // optionalAttributeList relies on this to tell a malformed token, which must stay fatal,
        // from a grammar it may skip.
        try {
            return read();
        } catch (const RuntimeError&) {
            failed_ = true;
            throw;
        }
    }

    // A malformed token ends the reading wherever it stands, even where the parser would skip what it does
    // not understand.
    bool failed() const { return failed_; }

private:
    // The order of the tests matters. "->" must be seen before the sign test, or "-" would start a
    // number. A sign or dot starts a number only when a digit follows, so a lone "-" or "." falls
    // through to the single-character case.
    Token read() {
        skipSpace();
        Token token;
        token.line = line_;
        // At the end of the text the token keeps its default end kind and empty text, carrying the
        // current line for messages.
        if (at_ >= text_.size()) return token;
        char c = text_[at_];
        if (identifierStart(c)) {
            std::size_t start = at_;
            while (at_ < text_.size() && identifierPart(text_[at_])) ++at_;
            token.kind = Token::Kind::identifier;
            token.text = std::string(text_.substr(start, at_ - start));
            return token;
        }
        if (c == '"') return stringToken();
        if (c == '-' && peek(1) == '>') {
            at_ += 2;
            token.kind = Token::Kind::punctuation;
            token.text = "->";
            return token;
        }
        // Examples: "-3" passes because startsNumber(at_ + 1) sees '3'. ".5" passes because
        // startsNumber(at_) sees '.' then '5'. "+.5" passes because at_ + 1 is '.' followed by
        // '5'.
        if (digit(c) || ((c == '-' || c == '+' || c == '.') && startsNumber(at_ + (c == '.' ? 0 : 1)))) return numberToken();
        // A sign followed by a word is kept as one number only for inf, nan or infinity, in any
        // case. "-foo" yields '-' here and the identifier "foo" on the next call. An unsigned
        // "inf" is read as an identifier.
        if (c == '-' || c == '+') {
            // -inf, +inf, -nan as one number token
            std::size_t start = at_ + 1;
            std::size_t end = start;
            while (end < text_.size() && identifierPart(text_[end])) ++end;
            std::string_view word = text_.substr(start, end - start);
            if (equalsIgnoringCase(word, "inf") || equalsIgnoringCase(word, "nan") || equalsIgnoringCase(word, "infinity")) {
                token.kind = Token::Kind::number;
                token.text = std::string(text_.substr(at_, end - at_));
                at_ = end;
                return token;
            }
        }
        // Any other character is a token of its own: the parser rejects it where it matters, and can
        // still skip it inside an attribute list it does not understand.
        ++at_;
        token.kind = Token::Kind::punctuation;
        // An unprintable byte is shown as \x and two lowercase hex digits so that error messages
        // stay readable.
        token.text = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\x" + hex(c);
        return token;
    }

    // The high four bits give the first digit and the low four bits the second.
    static std::string hex(char c) {
        const char* digits = "0123456789abcdef";
        auto v = static_cast<unsigned char>(c);
        return {digits[v >> 4], digits[v & 15]};
    }

    // Past the end this returns '\0', which none of the character tests accept, so callers need no
    // bounds check of their own.
    char peek(std::size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    // True for a digit, or for a '.' that is directly followed by a digit.
    bool startsNumber(std::size_t position) const {
        if (position >= text_.size()) return false;
        char c = text_[position];
        return digit(c) || (c == '.' && position + 1 < text_.size() && digit(text_[position + 1]));
    }

    // Newlines are counted before they are skipped, so each token's line is the line it starts on.
    void skipSpace() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == '\n') ++line_;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') ++at_;
            else break;
        }
    }

    // The sign is taken at most once. The hexadecimal form allows hex digits and dots and an
    // optional p exponent with its own sign. The decimal form takes an e exponent only when a
    // digit, or a sign and then a digit, follows.
    Token numberToken() {
        Token token;
        token.kind = Token::Kind::number;
        token.line = line_;
        std::size_t start = at_;
        if (text_[at_] == '-' || text_[at_] == '+') ++at_;
        bool hexadecimal = peek(0) == '0' && (peek(1) == 'x' || peek(1) == 'X');
        if (hexadecimal) {
            at_ += 2;
            while (at_ < text_.size() && (std::isxdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) ++at_;
            if (peek(0) == 'p' || peek(0) == 'P') {
                ++at_;
                if (peek(0) == '+' || peek(0) == '-') ++at_;
                while (at_ < text_.size() && digit(text_[at_])) ++at_;
            }
        } else {
            while (at_ < text_.size() && (digit(text_[at_]) || text_[at_] == '.')) ++at_;
            // at_ += 2 steps over the 'e' and the sign or first digit that follows it.
            if ((peek(0) == 'e' || peek(0) == 'E') && (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
                at_ += 2;
                while (at_ < text_.size() && digit(text_[at_])) ++at_;
            }
        }
        // A letter, digit, '_' or '@' directly after the number makes it malformed, and the
        // offending character is included in the message. "12abc" reports '12a'. "1e" reports
        // '1e', because a bare e is not taken as an exponent.
        if (at_ < text_.size() && identifierPart(text_[at_])) syntaxError(line_, "malformed number '" + std::string(text_.substr(start, at_ + 1 - start)) + "'");
        token.text = std::string(text_.substr(start, at_ - start));
        return token;
    }

    // The opening quote is skipped and content is accumulated unescaped. An unterminated string is
    // reported at the line where it opened. Newlines inside the string still advance line_ for
    // later tokens.
    Token stringToken() {
        Token token;
        token.kind = Token::Kind::string;
        token.line = line_;
        ++at_;
        for (;;) {
            if (at_ >= text_.size()) syntaxError(token.line, "unterminated string");
            char c = text_[at_++];
            if (c == '"') return token;
            if (c == '\n') ++line_;
            if (c == '\\') {
                if (at_ >= text_.size()) syntaxError(token.line, "unterminated string");
                char e = text_[at_++];
                switch (e) {
                case 'n': token.text += '\n'; break;
                case 't': token.text += '\t'; break;
                case 'r': token.text += '\r'; break;
                // "\0" adds a real NUL character, so string contents may hold embedded zeros.
                case '0': token.text += '\0'; break;
                default: token.text += e; break;  // \" \\ and any other character as itself
                }
                continue;
            }
            token.text += c;
        }
    }

    // at_ is a byte offset into text_. line_ starts at 1.
    std::string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
    bool failed_ = false;
};

// These words begin a structured type. Seeing one before '(' means a typed result or literal, not
// a call. Scalar names such as int32 are recognised separately, through dataTypeFromText.
bool isTypeKeyword(const std::string& word) { return word == "tensor" || word == "state" || word == "dict" || word == "tuple" || word == "list"; }

// Reads tokens as it goes: only the few it looks ahead at are held, and those of an attribute list it may
// have to read again, so a large program costs about its text and what is parsed from it.
class Parser {
public:
    // The parser owns its Lexer, which views the text, so the text must stay alive while program()
    // runs.
    explicit Parser(std::string_view text) : lexer_(text) {}

    // Grammar: program(version)[attributes]{functions}, then the end of the text. The version's
    // tokens are joined without separators, so "program(1.0)" gives "1.0", and an empty version is
    // accepted. At least one function is required, and nothing may follow the closing brace.
    Program program() {
        Program program;
        expectWord("program");
        expect("(");
        while (!check(")")) {
            if (peek().kind == Token::Kind::end) syntaxError(peek().line, "the file ends inside the program version");
            program.version += take().text;
        }
        expect(")");
        if (check("[")) program.attributes = optionalAttributeList();
        expect("{");
        while (!check("}")) {
            if (peek().kind == Token::Kind::end) syntaxError(peek().line, "the file ends before the program's closing brace");
            program.functions.push_back(function());
        }
        expect("}");
        if (peek().kind != Token::Kind::end) syntaxError(peek().line, "unexpected '" + peek().text + "' after the program");
        if (program.functions.empty()) syntaxError(peek().line, "the program has no function");
        return program;
    }

private:
    // Tokens are read into buffer_ only as far as the look-ahead requires. Once an end token is
    // buffered, any further look-ahead returns that same token, so the lexer is not called again
    // past the end. A returned reference must not be used after take(), which may erase the token
    // it refers to.
    const Token& peek(std::size_t ahead = 0) {
        while (buffer_.size() <= at_ + ahead) {
            if (!buffer_.empty() && buffer_.back().kind == Token::Kind::end) return buffer_.back();
            buffer_.push_back(lexer_.next());
        }
        return buffer_[at_ + ahead];
    }
    // At the end, the reader does not advance, so the end token repeats. With no marks, every
    // token already taken is erased and at_ drops back to 0, so the buffer holds only what is
    // still ahead.
    Token take() {
        Token token = peek();
        if (token.kind == Token::Kind::end) return token;
        ++at_;
        // Tokens behind the reader are dropped unless a rewind may still need them.
        if (marks_ == 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
        }
        return token;
    }
    // Only punctuation tokens match, so a string token "(" never counts as a parenthesis.
    bool check(std::string_view punctuation, std::size_t ahead = 0) {
        const Token& token = peek(ahead);
        return token.kind == Token::Kind::punctuation && token.text == punctuation;
    }
    // Strings are quoted with double quotes and show their unescaped content. Other tokens are
    // quoted with single quotes.
    static std::string describe(const Token& token) {
        if (token.kind == Token::Kind::end) return "the end of the file";
        if (token.kind == Token::Kind::string) return "\"" + token.text + "\"";
        return "'" + token.text + "'";
    }
    void expect(std::string_view punctuation) {
        if (!check(punctuation)) syntaxError(peek().line, "expected '" + std::string(punctuation) + "', found " + describe(peek()));
        take();
    }
    void expectWord(std::string_view word) {
        if (peek().kind != Token::Kind::identifier || peek().text != word)
            syntaxError(peek().line, "expected '" + std::string(word) + "', found " + describe(peek()));
        take();
    }
    // what is the phrase that completes the "expected ..." message.
    std::string identifier(const char* what) {
        if (peek().kind != Token::Kind::identifier) syntaxError(peek().line, std::string("expected ") + what + ", found " + describe(peek()));
        return take().text;
    }

    // This guard is taken by every call of type, literal and payload, including recursive ones.
    // The destructor also runs during unwinding, so depth_ always returns to its earlier value.
    // The 65th level of nesting throws.
    struct Depth {
        explicit Depth(Parser& parser) : parser_(parser) {
            if (++parser_.depth_ > maximumNesting) syntaxError(parser_.peek().line, "literals are nested too deeply");
        }
        ~Depth() { --parser_.depth_; }
        Parser& parser_;
    };

    // Each version has two accepted spellings. 0 means the name is unknown, and function() rejects
    // it.
    static int opsetVersion(const std::string& name) {
        static const std::pair<const char*, int> known[] = {{"ios15", 15}, {"ios16", 16}, {"ios17", 17}, {"ios18", 18},
                                                            {"CoreML5", 15}, {"CoreML6", 16}, {"CoreML7", 17}, {"CoreML8", 18}};
        for (auto [text, version] : known)
            if (name == text) return version;
        return 0;
    }

    // Grammar: func name<opset>(type name, ...)[attributes]{statements} -> (outputs), with an
    // optional ';' after it. Every list here allows a trailing comma, since ',' is only required
    // when ')' does not follow. "(a, b,)" is therefore accepted, and empty lists are allowed.
    Function function() {
        Function function;
        function.line = peek().line;
        expectWord("func");
        function.name = identifier("a function name");
        expect("<");
        int opsetLine = peek().line;
        function.opset = identifier("an opset name");
        function.opsetVersion = opsetVersion(function.opset);
        if (function.opsetVersion == 0)
            syntaxError(opsetLine, "function '" + function.name + "' uses the unknown opset '" + function.opset + "' (known: ios15 to ios18)");
        expect(">");
        expect("(");
        while (!check(")")) {
            Parameter parameter;
            parameter.type = type();
            parameter.name = identifier("a parameter name");
            function.parameters.push_back(std::move(parameter));
            // A parameter list cut short by the end of the text still fails, in type() or
            // identifier(), because neither accepts an end token.
            if (!check(")")) expect(",");
        }
        expect(")");
        if (check("[")) function.attributes = optionalAttributeList();
        expect("{");
        while (!check("}")) {
            if (peek().kind == Token::Kind::end) syntaxError(peek().line, "the file ends inside function '" + function.name + "'");
            function.statements.push_back(statement());
        }
        expect("}");
        expect("->");
        expect("(");
        while (!check(")")) {
            function.outputs.push_back(identifier("an output name"));
            if (!check(")")) expect(",");
        }
        expect(")");
        if (check(";")) take();
        return function;
    }

    // After the results (if any): op(arguments)[attributes];
    Statement statement() {
        // A statement with no results starts with a non-type identifier followed by '(', as in
        // "foo(x = a);". "int32 y = ..." is not a bare call, because y rather than '(' follows
        // int32. Results are written as "tensor<fp32, [1]> y =" or, for several, as a comma list
        // with or without parentheses.
        Statement statement;
        statement.line = peek().line;
        bool bareCall = peek().kind == Token::Kind::identifier && check("(", 1) && !isTypeKeyword(peek().text);
        if (!bareCall) {
            bool parenthesised = check("(");
            if (parenthesised) take();
            for (;;) {
                Result result;
                result.type = type();
                result.name = identifier("a result name");
                statement.results.push_back(std::move(result));
                if (!check(",")) break;
                take();
            }
            if (parenthesised) expect(")");
            expect("=");
        }
        statement.op = identifier("an operation name");
        expect("(");
        while (!check(")")) {
            std::string name = identifier("an argument name");
            expect("=");
            statement.arguments.emplace_back(name, argument());
            if (!check(")")) expect(",");
        }
        expect(")");
        // Statement attributes use the strict reader. An unreadable one is an error here, unlike
        // for the program and its functions.
        if (check("[")) statement.attributes = attributeList();
        // No compiled sample shows how nested blocks (cond, while_loop) are printed: refused clearly.
        if (check("{"))
            throw RuntimeError(RuntimeError::Kind::unsupportedOperator, "model.mil line " + std::to_string(peek().line) + ": operation '" +
                                                                            statement.op + "' has nested blocks; control flow is not supported");
        expect(";");
        return statement;
    }

    // A parenthesised value becomes a list whose items are single variables or literals, as in
    // "values = (a, b)". Items are read by argument_, so a list cannot contain another list.
    Argument argument() {
        Argument argument;
        if (check("(")) {
            take();
            argument.kind = Argument::Kind::list;
            while (!check(")")) {
                argument.items.push_back(argument_());
                if (!check(")")) expect(",");
            }
            expect(")");
            return argument;
        }
        return argument_();
    }

    // A single variable or literal.
    Argument argument_() {
        Argument argument;
        if (startsLiteral()) {
            argument.kind = Argument::Kind::literal;
            argument.literal = std::make_shared<Literal>(literal());
            return argument;
        }
        argument.kind = Argument::Kind::variable;
        argument.name = identifier("a variable or literal");
        return argument;
    }

    // A literal begins with a structured type word followed by '<', or with a scalar type name
    // followed by '(', as in "int32(1)". A variable that happens to be named fp16 is still read as
    // a variable when no '(' follows.
    bool startsLiteral() {
        const Token& token = peek();
        if (token.kind != Token::Kind::identifier) return false;
        if (isTypeKeyword(token.text)) return check("<", 1);
        return dataTypeFromText(token.text) && check("(", 1);
    }

    // Program and function attributes only describe (build information, flexible shapes, which
    // metadata.json also gives): one written in a form this reader does not know is skipped, not fatal.
    std::vector<std::pair<std::string, Literal>> optionalAttributeList() {
        std::size_t start = at_;
        int startLine = peek().line;
        std::vector<std::pair<std::string, Literal>> attributes;
        ++marks_;
        try {
            attributes = attributeList();
            --marks_;
            return attributes;
        } catch (const RuntimeError&) {
            --marks_;
            // A malformed token is fatal here too, because skipping would only meet it again.
            if (lexer_.failed()) throw;
        }
        // start is still valid, because with the mark held no token from '[' onward was erased.
        // Once marks_ is back to 0, take() trims again during the skip.
        at_ = start;
        int depth = 0;
        do {
            if (peek().kind == Token::Kind::end) syntaxError(startLine, "an attribute list is not closed");
            if (check("[")) ++depth;
            if (check("]")) --depth;
            take();
        } while (depth > 0);
        return {};
    }

    // Each value must be a typed literal, such as "name = int32(1)". A bare 1 or a variable name
    // is rejected.
    std::vector<std::pair<std::string, Literal>> attributeList() {
        expect("[");
        std::vector<std::pair<std::string, Literal>> attributes;
        while (!check("]")) {
            std::string name = identifier("an attribute name");
            expect("=");
            if (!startsLiteral()) syntaxError(peek().line, "attribute '" + name + "' needs a typed value, found " + describe(peek()));
            attributes.emplace_back(name, literal());
            if (!check("]")) expect(",");
        }
        expect("]");
        return attributes;
    }

    // A dimension is '?' or any identifier, both stored as -1, or a non-negative integer. "-1" and
    // "+3" are refused: the first is negative, and from_chars does not accept a leading '+'.
    // state<...> must wrap a tensor and keeps its element type and dims. A bare scalar name ends
    // with no dims, which makes "int32" the same Type as "tensor<int32, []>".
    Type type() {
        Depth depth(*this);
        int line = peek().line;
        std::string word = identifier("a type");
        Type result;
        if (word == "tensor") {
            expect("<");
            result.dataType = dataType();
            expect(",");
            expect("[");
            while (!check("]")) {
                const Token& token = peek();
                if (check("?") || token.kind == Token::Kind::identifier) {
                    take();
                    result.dims.push_back(-1);
                } else if (token.kind == Token::Kind::number) {
                    std::int64_t value = 0;
                    auto [end, error] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
                    if (error != std::errc() || end != token.text.data() + token.text.size() || value < 0)
                        syntaxError(token.line, "invalid dimension '" + token.text + "'");
                    take();
                    result.dims.push_back(value);
                } else {
                    syntaxError(token.line, "expected a dimension, found " + describe(token));
                }
                if (!check("]")) expect(",");
            }
            expect("]");
            expect(">");
            return result;
        }
        if (word == "state") {
            expect("<");
            Type wrapped = type();
            if (wrapped.kind != Type::Kind::tensor) syntaxError(line, "a state must wrap a tensor type");
            expect(">");
            wrapped.kind = Type::Kind::state;
            return wrapped;
        }
        // dict, tuple and list contents are only parsed to be skipped. The result has kind other
        // and keeps neither element type nor dims.
        if (word == "dict" || word == "tuple" || word == "list") {
            expect("<");
            while (!check(">")) {
                if (check("?") || peek().kind == Token::Kind::number) take();
                else type();
                if (!check(">")) expect(",");
            }
            expect(">");
            result.kind = Type::Kind::other;
            return result;
        }
        auto scalar = dataTypeFromText(word);
        if (!scalar) syntaxError(line, "unknown type '" + word + "'");
        result.dataType = *scalar;
        return result;
    }

    DataType dataType() {
        int line = peek().line;
        std::string word = identifier("an element type");
        auto type = dataTypeFromText(word);
        if (!type) syntaxError(line, "unknown element type '" + word + "'");
        return *type;
    }

    // A literal is a type followed by its value in parentheses, as in "tensor<int32, [2]>([1, 2])"
    // or "fp32(0.5)". Empty parentheses are refused with the type spelled out in the message.
    Literal literal() {
        Depth depth(*this);
        Literal literal;
        literal.line = peek().line;
        literal.type = type();
        expect("(");
        if (check(")")) {
            syntaxError(peek().line, "a literal of type " + literal.type.text() + " has no value");
        }
        literal.payload = payload();
        expect(")");
        return literal;
    }

    // The first matching form wins: [ ] as a list, { } and ( ) as groups of any values,
    // BLOBFILE(...) as a weight reference, a nested typed literal, or otherwise one number, string
    // or word. Recursive calls are written this->payload() because the local variable named
    // payload hides the member function.
    Payload payload() {
        Depth depth(*this);
        Payload payload;
        const Token& token = peek();
        auto group = [&](Payload::Kind kind, const char* close) {
            take();
            payload.kind = kind;
            while (!check(close)) {
                if (peek().kind == Token::Kind::end) syntaxError(peek().line, std::string("the file ends before '") + close + "'");
                payload.children.push_back(this->payload());
                if (!check(close)) expect(",");
            }
            expect(close);
            return payload;
        };
        if (check("[")) return list();
        if (check("{")) return group(Payload::Kind::braces, "}");
        if (check("(")) return group(Payload::Kind::parens, ")");
        if (token.kind == Token::Kind::identifier && token.text == "BLOBFILE" && check("(", 1)) return blob();
        if (startsLiteral()) {
            payload.kind = Payload::Kind::typed;
            payload.typed = std::make_shared<Literal>(literal());
            return payload;
        }
        payload.kind = Payload::Kind::leaf;
        if (token.kind == Token::Kind::number) payload.leaf = Payload::Leaf::number;
        else if (token.kind == Token::Kind::string) payload.leaf = Payload::Leaf::string;
        else if (token.kind == Token::Kind::identifier) payload.leaf = Payload::Leaf::word;
        else syntaxError(token.line, "expected a value, found " + describe(token));
        payload.text = take().text;
        return payload;
    }

    // [a, b, ...]: numbers alone are kept packed, as long as no other value comes.
    Payload list() {
        Payload payload;
        payload.kind = Payload::Kind::numbers;
        std::size_t count = 0;
        take();
        while (!check("]")) {
            if (peek().kind == Token::Kind::end) syntaxError(peek().line, "the file ends before ']'");
            if (payload.kind == Payload::Kind::numbers && peek().kind == Token::Kind::number) {
                payload.text += take().text;
                payload.text += ' ';
                ++count;
            } else {
                if (payload.kind == Payload::Kind::numbers) unpack(payload);
                payload.children.push_back(this->payload());
            }
            if (!check("]")) expect(",");
        }
        expect("]");
        // count stays 0 only when no number was packed. An unpacked list is already of kind list.
        if (count == 0) payload.kind = Payload::Kind::list;
        return payload;
    }

    // The trailing space produces no empty entry, because numberTexts stops when nothing is left
    // after the last separator.
    static void unpack(Payload& payload) {
        payload.kind = Payload::Kind::list;
        for (std::string_view number : payload.numberTexts()) {
            Payload leaf;
            leaf.text = std::string(number);
            payload.children.push_back(std::move(leaf));
        }
        payload.text.clear();
    }

    // Grammar: BLOBFILE(path = string("..."), offset = uint64(64)), with the fields in either
    // order. A repeated field overwrites the earlier one. Both fields are required, and any other
    // field name is an error.
    Payload blob() {
        int line = peek().line;
        take();
        expect("(");
        Payload payload;
        payload.kind = Payload::Kind::blob;
        bool havePath = false, haveOffset = false;
        while (!check(")")) {
            std::string key = identifier("'path' or 'offset'");
            expect("=");
            Literal value = literal();
            const Payload* leaf = &value.payload;
            // A list of one value stands for the value.
            Payload single;
            if (auto numbers = leaf->numberTexts(); numbers.size() == 1) {
                single.text = std::string(numbers.front());
                leaf = &single;
            }
            if (leaf->kind == Payload::Kind::list && leaf->children.size() == 1) leaf = &leaf->children.front();
            if (key == "path") {
                if (value.type.dataType != DataType::string || leaf->kind != Payload::Kind::leaf || leaf->leaf != Payload::Leaf::string)
                    syntaxError(value.line, "a weight file path must be a string");
                payload.text = leaf->text;
                havePath = true;
            } else if (key == "offset") {
                if (leaf->kind != Payload::Kind::leaf || leaf->leaf != Payload::Leaf::number || !isUnsignedInteger(value.type.dataType))
                    syntaxError(value.line, "a weight offset must be an unsigned integer");
                auto [end, error] = std::from_chars(leaf->text.data(), leaf->text.data() + leaf->text.size(), payload.offset);
                if (error != std::errc() || end != leaf->text.data() + leaf->text.size()) syntaxError(value.line, "invalid weight offset '" + leaf->text + "'");
                haveOffset = true;
            } else {
                syntaxError(value.line, "unknown weight reference field '" + key + "'");
            }
            if (!check(")")) expect(",");
        }
        expect(")");
        if (!havePath || !haveOffset) syntaxError(line, "a weight reference needs both a path and an offset");
        return payload;
    }

    // Lists the element types accepted for a weight offset: the four unsigned widths from 8 bits
    // up, plus int32 and int64.
    static bool isUnsignedInteger(DataType type) {
        return type == DataType::uint64 || type == DataType::uint32 || type == DataType::uint16 || type == DataType::uint8 ||
               type == DataType::int64 || type == DataType::int32;
    }

    Lexer lexer_;
    // Once a mark is taken, no token is erased until every mark is released.
    std::deque<Token> buffer_;  // from the oldest token a rewind may return to
    std::size_t at_ = 0;        // the next token's place in buffer_
    int marks_ = 0;             // attribute lists being read that may be read again
    // The current nesting of type, literal and payload calls, counted by Depth.
    int depth_ = 0;
};

}  // namespace

// Matching is exact and case-sensitive. "bool" maps to boolean, and an unknown name gives nullopt.
std::optional<DataType> dataTypeFromText(std::string_view text) {
    static const std::pair<std::string_view, DataType> names[] = {
        {"fp16", DataType::fp16},     {"fp32", DataType::fp32},     {"fp64", DataType::fp64},    {"bf16", DataType::bf16},
        {"int4", DataType::int4},     {"int8", DataType::int8},     {"int16", DataType::int16},  {"int32", DataType::int32},
        {"int64", DataType::int64},   {"uint1", DataType::uint1},   {"uint2", DataType::uint2},  {"uint3", DataType::uint3},
        {"uint4", DataType::uint4},   {"uint6", DataType::uint6},   {"uint8", DataType::uint8},  {"uint16", DataType::uint16},
        {"uint32", DataType::uint32}, {"uint64", DataType::uint64}, {"bool", DataType::boolean}, {"string", DataType::string},
    };
    for (auto& [name, type] : names)
        if (name == text) return type;
    return std::nullopt;
}

// This inverts dataTypeFromText. "?" is returned only for a value outside the enumerators listed
// here.
std::string dataTypeText(DataType type) {
    switch (type) {
    case DataType::fp16: return "fp16";
    case DataType::fp32: return "fp32";
    case DataType::fp64: return "fp64";
    case DataType::bf16: return "bf16";
    case DataType::int4: return "int4";
    case DataType::int8: return "int8";
    case DataType::int16: return "int16";
    case DataType::int32: return "int32";
    case DataType::int64: return "int64";
    case DataType::uint1: return "uint1";
    case DataType::uint2: return "uint2";
    case DataType::uint3: return "uint3";
    case DataType::uint4: return "uint4";
    case DataType::uint6: return "uint6";
    case DataType::uint8: return "uint8";
    case DataType::uint16: return "uint16";
    case DataType::uint32: return "uint32";
    case DataType::uint64: return "uint64";
    case DataType::boolean: return "bool";
    case DataType::string: return "string";
    }
    return "?";
}

bool isFloat(DataType type) { return type == DataType::fp16 || type == DataType::fp32 || type == DataType::fp64 || type == DataType::bf16; }

// Bit width of the integer types. int4 shares 4 with uint4. Floats, bool and string give 0.
int integerBits(DataType type) {
    switch (type) {
    case DataType::uint1: return 1;
    case DataType::uint2: return 2;
    case DataType::uint3: return 3;
    case DataType::int4:
    case DataType::uint4: return 4;
    case DataType::uint6: return 6;
    case DataType::int8:
    case DataType::uint8: return 8;
    case DataType::int16:
    case DataType::uint16: return 16;
    case DataType::int32:
    case DataType::uint32: return 32;
    case DataType::int64:
    case DataType::uint64: return 64;
    default: return 0;
    }
}

bool isSignedInteger(DataType type) {
    return type == DataType::int4 || type == DataType::int8 || type == DataType::int16 || type == DataType::int32 || type == DataType::int64;
}

// -1 marks a size known only at run time. A rank-0 type has no dims and therefore counts as fixed.
bool Type::fixedShape() const {
    return std::all_of(dims.begin(), dims.end(), [](std::int64_t d) { return d >= 0; });
}

// Used in error messages, for example tensor<fp32, [1, ?]>. Any negative size is printed as '?'.
std::string Type::text() const {
    if (kind == Kind::other) return "a structured type";
    std::string inner = "tensor<" + dataTypeText(dataType) + ", [";
    for (std::size_t i = 0; i < dims.size(); ++i) inner += (i ? ", " : "") + (dims[i] < 0 ? std::string("?") : std::to_string(dims[i]));
    inner += "]>";
    return kind == Kind::state ? "state<" + inner + ">" : inner;
}

// Splits the packed text of a numbers payload: "1 -2 " gives "1" and "-2". Any other kind gives an
// empty vector. The min calls cover find returning npos on the last piece.
std::vector<std::string_view> Payload::numberTexts() const {
    std::vector<std::string_view> numbers;
    if (kind != Kind::numbers) return numbers;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = std::min(rest.find(' '), rest.size());
        numbers.push_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return numbers;
}

// Linear search; the first entry with that name wins, and a missing name gives nullptr.
const Argument* Statement::argument(std::string_view name) const {
    for (auto& [key, value] : arguments)
        if (key == name) return &value;
    return nullptr;
}

const Literal* Statement::attribute(std::string_view name) const {
    for (auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

const Literal* Function::attribute(std::string_view name) const {
    for (auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

const Function* Program::function(std::string_view name) const {
    for (auto& f : functions)
        if (f.name == name) return &f;
    return nullptr;
}

// A fresh Parser is built for each call. Any error surfaces as a RuntimeError thrown out of this
// function.
Program parseProgram(std::string_view text) {
    Parser parser(text);
    return parser.program();
}

}  // namespace platform::ml::runtime::mil
