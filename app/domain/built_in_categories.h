#pragma once

#include "domain/category.h"

#include <memory>
#include <vector>

namespace plenk {

inline const QString AllCategoryId = QStringLiteral("-1");
inline const QString DoneCategoryId = QStringLiteral("-2");
inline const QString InboxCategoryId = QStringLiteral("0");

// The three built-in categories, made once and never stored: "全部待办" (every open top-level
// task), "已完成" (every done one) and "收集箱" (tasks of category "0").
const std::shared_ptr<Category> &AllCategory();
const std::shared_ptr<Category> &DoneCategory();
const std::shared_ptr<Category> &InboxCategory();

// The built-in categories in the order the pane lists them, ahead of the stored ones.
[[nodiscard]] const std::vector<std::shared_ptr<Category>> &builtInCategories();
[[nodiscard]] bool isBuiltInCategory(const QString &id);
// "全部待办" and "已完成" are views over the tasks of every category: no task is filed in them.
[[nodiscard]] bool isViewCategory(const QString &id);

} // namespace plenk
