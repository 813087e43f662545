/*
 * Builds the exception's text with printf formatting when it is constructed, and copies it out on
 * request without splitting a UTF-8 character.
 */
#include "app/MessageException.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

CMessageException::CMessageException(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A measuring pass on a copy of the argument list, because vsnprintf consumes the list it is
    // given and args is needed again for the real write.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A zero or negative length, meaning an empty result or a formatting error, leaves the message
    // empty.
    if (length > 0) {
        std::vector<char> text(std::size_t(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        m_message.assign(text.data(), std::size_t(length));
    }
    va_end(args);
}

CMessageException CMessageException::Assertion(const char* module, int line)
{
    // The private constructor takes the text as it is, so a '%' in the module name is never read
    // as a format.
    return CMessageException(SFormatted{}, "Assertion Failure: " + std::string(module) + "(" + std::to_string(line) + "): ");
}

bool CMessageException::GetErrorMessage(char* buffer, unsigned size, unsigned* /*helpContext*/) const
{
    if (!buffer || size == 0)
        return true;
    std::size_t n = std::min<std::size_t>(m_message.size(), size - 1);
    // Step back over a partial UTF-8 character at the cut.
    if (n < m_message.size())
        while (n > 0 && (static_cast<unsigned char>(m_message[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, m_message.data(), n);
    buffer[n] = '\0';
    return true;
}
