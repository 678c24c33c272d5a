#pragma once

#include <QString>

// The chat model a rewrite or an AI answer uses; its raw value is the model name sent to OpenAI.
enum class RewriteModel {
    fastEdit, // the smaller, quicker model
    rageMode, // the stronger model
};

namespace RewriteModels {

inline QString rawValue(RewriteModel model)
{
    switch (model) {
    case RewriteModel::fastEdit:
        return QStringLiteral("gpt-4o-mini");
    case RewriteModel::rageMode:
        return QStringLiteral("gpt-4o");
    }
    return {};
}

} // namespace RewriteModels
