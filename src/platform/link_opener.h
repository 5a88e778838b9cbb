#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorlith::platform {

// Hands a link ("mailto:", "https:") to the desktop's default program. Safe from any thread.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Does not wait for the program. Returns why it could not be started, or nothing.
    virtual std::optional<std::string> open(std::string_view link) = 0;
    // The command as a person would type it, for log lines.
    virtual std::string describe(std::string_view link) const = 0;
};

// Runs `xdg-open` with the link as its one argument.
class XdgLinkOpener : public LinkOpener {
public:
    explicit XdgLinkOpener(std::string program = "xdg-open");
    std::optional<std::string> open(std::string_view link) override;
    std::string describe(std::string_view link) const override;

private:
    std::string program_;
};

// The process-wide opener; XdgLinkOpener until another is installed (tests install doubles).
std::shared_ptr<LinkOpener> link_opener();
void set_link_opener(std::shared_ptr<LinkOpener> opener);

} // namespace quorlith::platform
