/*
 * Turns a pattern's text into a flat list of alternatives, each a conjunction of comparisons. Lex
 * cuts the whole text into tokens first; then recursive descent walks them, observations outside
 * the square brackets and comparisons inside, with next_ as the shared position. Inside brackets
 * AND multiplies the alternatives of its sides and OR adds them up, while observations are listed
 * one after another whichever word joins them. The step that fails leaves its reason in problem_,
 * which Run turns into the caller's error. Limits on length, nesting and alternatives bound the
 * work.
 */
#include "tools/defs/stix_pattern.h"

#include <cctype>

namespace vellum::defs {

namespace {

enum class Kind { kEnd, kPunct, kWord, kPath, kString, kNumber, kOther };

struct Token {
  Kind kind = Kind::kEnd;
  std::string text;
  size_t at = 0;
};

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// Serves one pattern: tokens_ and next_ are not reset between runs. A parsing step that returns
// false has set problem_ or passes on the failure of one that has.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Run(std::vector<StixConjunction>* out, std::string* error) {
    if (!Lex()) return Fail(error);
    std::vector<StixConjunction> result;
    if (!ObservationOr(&result, 0)) return Fail(error);
    // What is left after a complete pattern is an error: "[a:b = 1] ]" gives unexpected "]" at
    // character 11.
    if (Peek().kind != Kind::kEnd) {
      problem_ = "unexpected " + Describe(Peek());
      return Fail(error);
    }
    *out = std::move(result);
    return true;
  }

 private:
  bool Fail(std::string* error) {
    *error = "the pattern cannot be read: " + problem_;
    return false;
  }

  static std::string Describe(const Token& token) {
    if (token.kind == Kind::kEnd) return "end of the pattern";
    return "\"" + token.text.substr(0, 40) + "\" at character " + std::to_string(token.at + 1);
  }

  bool Lex() {
    size_t at = 0;
    while (at < text_.size()) {
      const char c = text_[at];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at;
        continue;
      }
      Token token;
      token.at = at;
      if (c == '[' || c == ']' || c == '(' || c == ')' || c == ',') {
        token.kind = Kind::kPunct;
        token.text = std::string(1, c);
        ++at;
      } else if (c == '=' || c == '!' || c == '<' || c == '>') {
        // An "=" right after joins the sign, so "<=" is one token while "< =" is two; "!" has no
        // meaning alone and is refused.
        token.kind = Kind::kPunct;
        token.text = std::string(1, c);
        ++at;
        if (at < text_.size() && text_[at] == '=') {
          token.text += '=';
          ++at;
        }
        if (token.text == "!") {
          problem_ = "\"!\" without \"=\" at character " + std::to_string(token.at + 1);
          return false;
        }
      } else if (c == '\'') {
        token.kind = Kind::kString;
        if (!String(&at, &token.text)) return false;
      } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '+') {
        // Tested before words, since IsWordChar takes digits and "-" too: "2abc" becomes the
        // number 2 and the word ABC. The text is kept as written, not converted.
        token.kind = Kind::kNumber;
        token.text.push_back(c);
        ++at;
        while (at < text_.size() &&
               (std::isdigit(static_cast<unsigned char>(text_[at])) != 0 || text_[at] == '.')) {
          token.text.push_back(text_[at++]);
        }
      } else if (IsWordChar(c)) {
        while (at < text_.size() && IsWordChar(text_[at])) token.text.push_back(text_[at++]);
        if (at < text_.size() && text_[at] == ':') {
          // An object path: type, ":", then properties, quoted names and indexes.
          token.kind = Kind::kPath;
          token.text.push_back(text_[at++]);
          while (at < text_.size()) {
            const char p = text_[at];
            if (IsWordChar(p) || p == '.') {
              token.text.push_back(p);
              ++at;
            } else if (p == '\'') {
              std::string name;
              if (!String(&at, &name)) return false;
              token.text += "'" + name + "'";
            } else if (p == '[' && at + 2 < text_.size() &&
                       (text_[at + 1] == '*' ||
                        std::isdigit(static_cast<unsigned char>(text_[at + 1])) != 0)) {
              // In "file:x[0].y" the bracket belongs to the path, as a digit or "*" follows it;
              // any other "[" ends the path.
              const size_t close = text_.find(']', at);
              if (close == std::string_view::npos) break;
              token.text += std::string(text_.substr(at, close - at + 1));
              at = close + 1;
            } else {
              break;
            }
          }
        } else if (at < text_.size() && text_[at] == '\'' &&
                   (token.text == "t" || token.text == "b" || token.text == "h")) {
          // A timestamp, binary or hexadecimal literal.
          token.kind = Kind::kOther;
          // The prefix and quotes stay in the text, so h'ff' remains distinct from the string
          // 'ff'.
          std::string literal;
          if (!String(&at, &literal)) return false;
          token.text += "'" + literal + "'";
        } else {
          token.kind = Kind::kWord;
          // Keywords match in either case this way: "and" is compared as AND, and true becomes the
          // value TRUE.
          for (char& w : token.text) w = static_cast<char>(std::toupper(static_cast<unsigned char>(w)));
        }
      } else {
        problem_ = "the character \"" + std::string(1, c) + "\" at " + std::to_string(at + 1);
        return false;
      }
      tokens_.push_back(std::move(token));
    }
    // The closing token lets Peek look without a bounds check, even for an empty pattern.
    tokens_.push_back(Token{Kind::kEnd, "", text_.size()});
    return true;
  }

  // A quoted string from `*at` (its opening quote), with \' and \\ escapes.
  bool String(size_t* at, std::string* out) {
    // On success `*at` ends just past the closing quote. A backslash gives the next character
    // whatever it is, so 'it\'s' reads as it's.
    const size_t start = *at;
    ++*at;
    while (*at < text_.size()) {
      const char c = text_[*at];
      if (c == '\\' && *at + 1 < text_.size()) {
        out->push_back(text_[*at + 1]);
        *at += 2;
        continue;
      }
      ++*at;
      if (c == '\'') return true;
      out->push_back(c);
    }
    problem_ = "the string opened at character " + std::to_string(start + 1) + " is not closed";
    return false;
  }

  const Token& Peek() const { return tokens_[next_]; }
  // Stays on the end token once there, so next_ never leaves the list however often a failing rule
  // takes. Returns a copy, unlike Peek.
  Token Take() { return tokens_[next_ < tokens_.size() - 1 ? next_++ : next_]; }
  bool IsWord(const char* word) const {
    return Peek().kind == Kind::kWord && Peek().text == word;
  }
  bool IsPunct(const char* punct) const {
    return Peek().kind == Kind::kPunct && Peek().text == punct;
  }
  bool Expect(const char* punct) {
    if (IsPunct(punct)) {
      Take();
      return true;
    }
    problem_ = std::string("expected \"") + punct + "\", found " + Describe(Peek());
    return false;
  }
  // Returns true when the limit is passed, with problem_ set: depth 32 is accepted, 33 is not.
  // Checked on entry to each nested level, it bounds the recursion on input such as a long run of
  // "(".
  bool Deep(size_t depth) {
    if (depth <= kMaxNesting) return false;
    problem_ = "it is nested deeper than " + std::to_string(kMaxNesting) + " levels";
    return true;
  }
  bool TooMany(size_t count) {
    if (count <= kMaxAlternatives) return false;
    problem_ = "it has more than " + std::to_string(kMaxAlternatives) + " alternatives";
    return true;
  }

  // Observations: each one's alternatives, appended.
  bool ObservationOr(std::vector<StixConjunction>* out, size_t depth) {
    if (Deep(depth)) return false;
    for (;;) {
      if (!Observation(out, depth)) return false;
      if (TooMany(out->size())) return false;
      if (IsWord("AND") || IsWord("OR") || IsWord("FOLLOWEDBY")) {
        // The three words are treated alike, with no precedence: [A] AND [B] gives the same list
        // as [A] OR [B].
        Take();
        continue;
      }
      return true;
    }
  }

  bool Observation(std::vector<StixConjunction>* out, size_t depth) {
    if (IsPunct("(")) {
      Take();
      if (!ObservationOr(out, depth + 1) || !Expect(")")) return false;
    } else {
      if (!Expect("[")) return false;
      std::vector<StixConjunction> alternatives;
      if (!ComparisonOr(&alternatives, depth + 1) || !Expect("]")) return false;
      out->insert(out->end(), alternatives.begin(), alternatives.end());
    }
    return Qualifiers();
  }

  // Any number of qualifiers may follow an observation or a group. They are checked for form and
  // then dropped, so a result carries no trace of time or repetition.
  bool Qualifiers() {
    for (;;) {
      if (IsWord("WITHIN") || IsWord("REPEATS")) {
        const bool within = IsWord("WITHIN");
        Take();
        if (Peek().kind != Kind::kNumber) {
          problem_ = "expected a number, found " + Describe(Peek());
          return false;
        }
        Take();
        if (!IsWord(within ? "SECONDS" : "TIMES")) {
          problem_ = std::string("expected ") + (within ? "SECONDS" : "TIMES") + ", found " +
                     Describe(Peek());
          return false;
        }
        Take();
      } else if (IsWord("START")) {
        Take();
        if (Peek().kind != Kind::kOther) {
          problem_ = "expected a timestamp, found " + Describe(Peek());
          return false;
        }
        Take();
        if (!IsWord("STOP")) {
          problem_ = "expected STOP, found " + Describe(Peek());
          return false;
        }
        Take();
        if (Peek().kind != Kind::kOther) {
          problem_ = "expected a timestamp, found " + Describe(Peek());
          return false;
        }
        Take();
      } else {
        return true;
      }
    }
  }

  // AND binds tighter because each side of an OR is a full ComparisonAnd: "a OR b AND c" gives {a}
  // and {b, c}.
  bool ComparisonOr(std::vector<StixConjunction>* out, size_t depth) {
    if (Deep(depth)) return false;
    for (;;) {
      std::vector<StixConjunction> alternatives;
      if (!ComparisonAnd(&alternatives, depth)) return false;
      out->insert(out->end(), alternatives.begin(), alternatives.end());
      if (TooMany(out->size())) return false;
      if (!IsWord("OR")) return true;
      Take();
    }
  }

  bool ComparisonAnd(std::vector<StixConjunction>* out, size_t depth) {
    *out = {StixConjunction()};
    // `out` starts as one empty conjunction, the neutral element of the product, so the first
    // factor comes through unchanged. (a OR b) AND (c OR d) then gives ac, ad, bc, bd; starting
    // from an empty list would give nothing.
    for (;;) {
      std::vector<StixConjunction> part;
      if (!ComparisonPrimary(&part, depth)) return false;
      // Checked before the product is built: both sides hold at most 1024, so the multiplication
      // cannot overflow, yet its result could be over a million conjunctions.
      if (TooMany(out->size() * part.size())) return false;
      std::vector<StixConjunction> product;
      for (const StixConjunction& left : *out) {
        for (const StixConjunction& right : part) {
          StixConjunction both = left;
          both.insert(both.end(), right.begin(), right.end());
          product.push_back(std::move(both));
        }
      }
      *out = std::move(product);
      if (!IsWord("AND")) return true;
      Take();
    }
  }

  bool Value(StixComparison* comparison) {
    const Token token = Take();
    // Bare words other than TRUE and FALSE are refused, so an unquoted text cannot pass as a
    // value. is_string keeps '5' apart from 5, whose text is the same.
    if (token.kind != Kind::kString && token.kind != Kind::kNumber && token.kind != Kind::kOther &&
        !(token.kind == Kind::kWord && (token.text == "TRUE" || token.text == "FALSE"))) {
      problem_ = "expected a value, found " + Describe(token);
      return false;
    }
    comparison->value = token.text;
    comparison->is_string = token.kind == Kind::kString;
    return true;
  }

  bool ComparisonPrimary(std::vector<StixConjunction>* out, size_t depth) {
    if (IsPunct("(")) {
      Take();
      return ComparisonOr(out, depth + 1) && Expect(")");
    }
    if (IsWord("EXISTS")) {
      Take();
      if (Peek().kind != Kind::kPath) {
        problem_ = "expected an object path, found " + Describe(Peek());
        return false;
      }
      *out = {{StixComparison{Take().text, "EXISTS", "", false}}};
      return true;
    }
    if (Peek().kind != Kind::kPath) {
      problem_ = "expected an object path, found " + Describe(Peek());
      return false;
    }
    StixComparison comparison;
    comparison.path = Take().text;
    std::string negation;
    if (IsWord("NOT")) {
      Take();
      negation = "NOT ";
    }
    const Token op = Take();
    const bool word_op = op.kind == Kind::kWord &&
                         (op.text == "LIKE" || op.text == "MATCHES" || op.text == "ISSUBSET" ||
                          op.text == "ISSUPERSET" || op.text == "IN");
    const bool punct_op = op.kind == Kind::kPunct && op.text != "[" && op.text != "]" &&
                          op.text != "(" && op.text != ")" && op.text != ",";
    if (!word_op && !punct_op) {
      problem_ = "expected a comparison operator, found " + Describe(op);
      return false;
    }
    comparison.op = negation + op.text;
    if (op.text == "IN") {
      if (!Expect("(")) return false;
      out->clear();
      for (;;) {
        // Each listed value gets its own alternative with the same path: x:y IN (1, 2) becomes x:y
        // = 1 or x:y = 2. An empty list fails, as Value finds ")".
        StixComparison one = comparison;
        if (!Value(&one)) return false;
        if (negation.empty()) one.op = "=";
        out->push_back({one});
        if (TooMany(out->size())) return false;
        if (IsPunct(",")) {
          Take();
          continue;
        }
        return Expect(")");
      }
    }
    if (!Value(&comparison)) return false;
    *out = {{comparison}};
    return true;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  size_t next_ = 0;
  std::string problem_;
};

}  // namespace

// Length is checked before any token is made, which also bounds the token list. On failure
// `alternatives` keeps its earlier contents; on success they are replaced.
bool ParseStixPattern(std::string_view pattern, std::vector<StixConjunction>* alternatives,
                      std::string* error) {
  if (pattern.size() > kMaxPatternLength) {
    *error = "the pattern is longer than " + std::to_string(kMaxPatternLength) + " bytes";
    return false;
  }
  return Parser(pattern).Run(alternatives, error);
}

}  // namespace vellum::defs
