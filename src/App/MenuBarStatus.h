#pragma once

#include "Features/Workflows/WorkflowType.h"

#include <optional>

// What the status item shows. Equal when the case and the workflow type are the same; an absent
// type equals only an absent one.
struct MenuBarStatus {
    enum class Kind { recording, processing, success, error, idle };

    Kind kind = Kind::idle;
    // Always set for recording and processing; optional for success and error; none for idle.
    std::optional<WorkflowType> type;

    static MenuBarStatus recording(WorkflowType type) { return {Kind::recording, type}; }
    static MenuBarStatus processing(WorkflowType type) { return {Kind::processing, type}; }
    static MenuBarStatus success(std::optional<WorkflowType> type = std::nullopt) { return {Kind::success, type}; }
    static MenuBarStatus error(std::optional<WorkflowType> type = std::nullopt) { return {Kind::error, type}; }
    static MenuBarStatus idle() { return {}; }

    bool operator==(const MenuBarStatus &) const = default;
};
