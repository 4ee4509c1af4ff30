#include "domain/built_in_categories.h"

namespace plenk {

namespace {

// The name stays as written: every place that shows a category passes its name through the text
// lookup, so the built-ins follow the language in use rather than the one at their first use.
std::shared_ptr<Category> builtIn(const QString &id, const QString &name) {
    auto category = std::make_shared<Category>(Category::make(name));
    category->id = id;
    return category;
}

} // namespace

const std::shared_ptr<Category> &AllCategory() {
    static const auto category = builtIn(AllCategoryId, QStringLiteral("全部待办"));
    return category;
}

const std::shared_ptr<Category> &DoneCategory() {
    static const auto category = builtIn(DoneCategoryId, QStringLiteral("已完成"));
    return category;
}

const std::shared_ptr<Category> &InboxCategory() {
    static const auto category = builtIn(InboxCategoryId, QStringLiteral("收集箱"));
    return category;
}

const std::vector<std::shared_ptr<Category>> &builtInCategories() {
    static const std::vector<std::shared_ptr<Category>> categories{AllCategory(), DoneCategory(), InboxCategory()};
    return categories;
}

bool isBuiltInCategory(const QString &id) { return isViewCategory(id) || id == InboxCategoryId; }

bool isViewCategory(const QString &id) { return id == AllCategoryId || id == DoneCategoryId; }

} // namespace plenk
