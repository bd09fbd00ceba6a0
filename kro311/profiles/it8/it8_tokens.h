// The tokenizer of IT8.7 text: a character window over a stream, raw tokens (plain or quoted)
// and their classification into keywords, sample ids, numbers and strings.
#ifndef KRO311_PROFILES_IT8_IT8_TOKENS_H
#define KRO311_PROFILES_IT8_IT8_TOKENS_H

#include <array>
#include <cstdint>

#include "kro311/core/storage/stream.h"

struct LibraryContext;

namespace kro {

constexpr int32_t kIt8TokenLength = 128;
constexpr uint32_t kIt8WindowSize = 8192;
// What a refill keeps of the window, so the character just handed out can be given back.
constexpr uint32_t kIt8WindowKeep = 128;

enum It8TokenKind : int32_t {
    kIt8TokenString = 0,
    kIt8TokenNumber = 1,
    kIt8TokenKeyword = 2,
    kIt8TokenSampleId = 3,
};

struct It8Token {
    int32_t kind = kIt8TokenString;
    char text[2 * kIt8TokenLength] = {};
    int32_t keyword = 0;  // kind keyword: the keyword index; string: the index of STRING
    float number = 0.0f;  // kind number
    int32_t sampleId = 0; // kind sample id
};

// One per file being read. File streams are switched to plain transfers that report their
// byte counts for as long as the reader lives; their own operations come back afterwards.
class It8TokenReader {
  public:
    It8TokenReader(Stream* stream, LibraryContext* context);
    ~It8TokenReader();
    It8TokenReader(const It8TokenReader&) = delete;
    It8TokenReader& operator=(const It8TokenReader&) = delete;

    // The next character; the end of the stream raises kKroErrorReadPastEnd.
    int GetChar();
    void UngetChar();
    // The first character that is neither blank nor inside a '#' comment.
    int SkipBlanks();

    LibraryContext* context() const { return context_; }

  private:
    int64_t Transfer(uint8_t* into, int64_t want);

    Stream* stream_;
    LibraryContext* context_;
    std::array<uint8_t, kIt8WindowSize> window_{};
    uint32_t count_ = 0;
    uint32_t position_ = 0;
    // Plain transfers store their counts here.
    int64_t moved_ = 0;
    bool plain_ = false;
    StreamReadFunction savedRead_ = nullptr;
    StreamWriteFunction savedWrite_ = nullptr;
    void* savedContextWord_ = nullptr;
};

// The raw text of the next token (at most maximum characters and a NUL) into buffer, which
// holds maximum + 1 characters; any failure inside, the end of the stream above all, is raised
// as kKroErrorSyntax. Answers buffer.
char* ReadRawIt8Token(It8TokenReader* reader, char* buffer, int32_t maximum);
// Fills the token from its raw text against the keyword pointers (a null-terminated list).
// A null raw text raises kKroErrorSyntax.
void ClassifyIt8Token(const char* const* keywords, const char* raw, It8Token* token,
                      LibraryContext* context);
// Reads and classifies the next token against the context's keyword copy.
void ReadIt8Token(It8TokenReader* reader, It8Token* token);

inline bool IsIt8Keyword(const It8Token& token, int32_t index) {
    return token.kind == kIt8TokenKeyword && token.keyword == index;
}

} // namespace kro

#endif
