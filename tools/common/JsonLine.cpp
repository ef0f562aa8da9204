/*
 * Builds the one-line JSON event for a message box, with the icon turned into one of three fixed
 * words that need no escaping.
 */
#include "common/JsonLine.h"

#include "link/JsonText.h"

namespace quarn {

namespace {
const char* IconName(EMessageIcon icon)
{
    switch (icon) {
    case EMessageIcon::Error:
        return "error";
    case EMessageIcon::Warning:
        return "warning";
    case EMessageIcon::None:
        break;
    }
    return "plain";
}
} // namespace

std::string JsonMessage(const std::string& caption, const std::string& text, EMessageIcon icon)
{
    // JsonString supplies the quotes around its value, so none are written here.
    return std::string("{\"event\":\"message\",\"kind\":\"") + IconName(icon) + "\",\"caption\":" + JsonString(caption)
        + ",\"text\":" + JsonString(text) + "}";
}

} // namespace quarn
