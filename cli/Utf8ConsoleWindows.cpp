#include "Utf8Console.h"

#include <iostream>

#include <windows.h>

#include <shellapi.h>

namespace quarn {

namespace {

// Hands what was written to the console as UTF-16 at each flush, whatever the
// console's code page. Every line of the program ends in a flush.
class CConsoleBuffer final : public std::streambuf {
public:
    explicit CConsoleBuffer(HANDLE console)
        : m_hConsole(console)
    {
    }
    ~CConsoleBuffer() override { sync(); }

protected:
    int_type overflow(int_type ch) override
    {
        if (!traits_type::eq_int_type(ch, traits_type::eof()))
            m_pending.push_back(traits_type::to_char_type(ch));
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        m_pending.append(bytes, std::size_t(count));
        return count;
    }
    int sync() override
    {
        const std::size_t whole = WholeCharacters();
        if (whole == 0)
            return 0;
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), int(whole), nullptr, 0);
        std::wstring wide(std::size_t(size), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), int(whole), wide.data(), size);
        DWORD written = 0;
        const BOOL ok = ::WriteConsoleW(m_hConsole, wide.data(), DWORD(wide.size()), &written, nullptr);
        m_pending.erase(0, whole);
        return ok ? 0 : -1;
    }

private:
    // The pending bytes up to a character that is still missing bytes: it is
    // shown with the next flush rather than as two broken halves.
    std::size_t WholeCharacters() const
    {
        const std::size_t size = m_pending.size();
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const auto byte = static_cast<unsigned char>(m_pending[size - back]);
            if ((byte & 0xC0) == 0x80)
                continue; // a continuation byte: look further back for its lead
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? size - back : size;
        }
        return size;
    }

    HANDLE m_hConsole;
    std::string m_pending;
};

// A console's buffer for `stream`, or none when the handle is a file or a pipe.
std::unique_ptr<std::streambuf> ConsoleBuffer(DWORD stream)
{
    const HANDLE handle = ::GetStdHandle(stream);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode))
        return nullptr;
    return std::make_unique<CConsoleBuffer>(handle);
}

} // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(std::size_t(size > 0 ? size : 1), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
        argument.pop_back(); // the closing zero
        arguments.push_back(std::move(argument));
    }
    ::LocalFree(wide);
    return arguments;
}
// A narrow name would go through the ANSI code page; a UTF-8 one becomes
// UTF-16, and the streams open that.
std::filesystem::path Utf8Path(const std::string& name) { return std::u8string(name.begin(), name.end()); }

CUtf8Console::CUtf8Console()
    : m_pOut(ConsoleBuffer(STD_OUTPUT_HANDLE))
    , m_pErr(ConsoleBuffer(STD_ERROR_HANDLE))
{
    if (m_pOut)
        m_pFormerOut = std::cout.rdbuf(m_pOut.get());
    if (m_pErr)
        m_pFormerErr = std::cerr.rdbuf(m_pErr.get());
}

CUtf8Console::~CUtf8Console()
{
    if (m_pFormerOut)
        std::cout.rdbuf(m_pFormerOut)->pubsync();
    if (m_pFormerErr)
        std::cerr.rdbuf(m_pFormerErr)->pubsync();
}

} // namespace quarn
