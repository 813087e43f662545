#pragma once
// The exception of the window side: a message formatted when it is made, shown to the user
// in an error box by whoever catches it. Thrown by value, caught by reference.

#include <exception>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define VANTOR_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VANTOR_PRINTF_FORMAT(fmt, args)
#endif

class CMessageException : public std::exception {
public:
    // printf-style: the format, then its arguments; strings are UTF-8.
    explicit CMessageException(const char* format, ...) VANTOR_PRINTF_FORMAT(2, 3);

    // "Assertion Failure: <module>(<line>): ", for a violated internal precondition.
    static CMessageException Assertion(const char* module, int line);

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& Message() const { return m_message; }

    // Copies at most size - 1 bytes of the text and a terminator into buffer; never cuts a
    // UTF-8 character. Returns true; the help context is left as it is.
    bool GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const;

private:
    struct SFormatted {};
    CMessageException(SFormatted, std::string message) : m_message(std::move(message)) {}
    std::string m_message;
};

// Throws the assertion form when a precondition does not hold.
#define VANTOR_CHECK(condition, module)                              \
    do {                                                             \
        if (!(condition))                                            \
            throw CMessageException::Assertion((module), __LINE__); \
    } while (false)
