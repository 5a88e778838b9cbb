/*
 * Keeps a static list of live LastModal objects: the constructor appends, the destructor erases,
 * and show_last_modals walks a copy, calling only modals still listed, so one ended mid-loop is
 * skipped.
 */
#include "gui/last_modals.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace quorlith::gui {
namespace {

std::vector<LastModal*>& modals() {
    static std::vector<LastModal*> all;
    return all;
}

} // namespace

LastModal::LastModal(std::function<void()> show) : show_(std::move(show)) { modals().push_back(this); }

LastModal::~LastModal() { std::erase(modals(), this); }

void show_last_modals() {
    // A copy: a modal's body may end its owner.
    const std::vector<LastModal*> all = modals();
    for (LastModal* modal : all)
        if (std::find(modals().begin(), modals().end(), modal) != modals().end()) modal->show_();
}

} // namespace quorlith::gui
