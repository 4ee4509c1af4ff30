#pragma once

#include "domain/category.h"

#include <memory>

namespace plenk {

inline const QString AllCategoryId = QStringLiteral("-1");
inline const QString DoneCategoryId = QStringLiteral("-2");
inline const QString InboxCategoryId = QStringLiteral("0");

// The three built-in categories, made once and never stored: "全部待办" (every open top-level
// task), "已完成" (every done one) and "收集箱" (tasks of category "0").
const std::shared_ptr<Category> &AllCategory();
const std::shared_ptr<Category> &DoneCategory();
const std::shared_ptr<Category> &InboxCategory();

[[nodiscard]] bool isBuiltInCategory(const QString &id);

} // namespace plenk
