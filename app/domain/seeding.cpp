/*
 * Fills an empty store through the controller in a fixed order: the example categories one by one,
 * the guide tasks as one batch, the settings record last. The settings record carries the
 * initialized flag and is saved only once the awaited task batch is done, so a batch that throws
 * leaves no record marked as initialized. The settings step also stands alone, and either way its
 * password is drawn anew.
 */
#include "domain/seeding.h"

#include "core/text_resources.h"
#include "domain/category_palette.h"
#include "domain/main_controller.h"

#include <QRandomGenerator>

#include <algorithm>

namespace plenk {

namespace {

// The UTF-8 literals serve as the keys for the text lookup, so editing one here also changes what
// is looked up.
QString lookup(const char *text) { return TextResources::tr(QString::fromUtf8(text)); }

// palette is an index into CategoryPalette::colors and must stay within it.
struct SeedCategory {
    const char *name;
    int palette;
};

constexpr SeedCategory kCategories[] = {
    {"个人", 3}, {"工作", 0}, {"生活", 4}, {"学习", 7}, {"健身", 8},
};

} // namespace

QString newServerPassword() {
    // The password guards the user's data on the network: draw it from the system's secure source.
    QRandomGenerator *random = QRandomGenerator::system();
    // Kept as text, since a leading zero counts: "004217" is a valid result.
    QString digits;
    for (int i = 0; i < 6; ++i)
        digits += QChar(u'0' + random->bounded(10));
    // bounded excludes its limit, so position i swaps with one of 0..i and may stay put; for six
    // digits i runs from 5 to 1.
    for (qsizetype i = digits.size() - 1; i > 0; --i) // Fisher-Yates
        std::swap(digits[i], digits[random->bounded(int(i + 1))]);
    return digits;
}

// The controller is used again after the wait, so it must outlive the coroutine.
QCoro::Task<> seedFirstRun(MainController &controller) {
    qint64 order = 1;
    for (const SeedCategory &seed : kCategories) {
        auto category = std::make_shared<Category>(Category::make(lookup(seed.name), CategoryPalette::colors[seed.palette]));
        category->order = order++;
        controller.saveCategory(category);
    }

    // A step copies its parent's id, so the parent has to be made first.
    const auto task = [](const char *title, const char *content, const TaskPtr &parent) {
        auto t = std::make_shared<Task>(Task::make(lookup(title)));
        t->content = lookup(content);
        if (parent)
            t->pid = parent->id;
        return t;
    };
    const TaskPtr t1 = task("欢迎使用Orvane待办", "专注个人任务管理，合理安排工作生活", nullptr);
    t1->onTop = true;
    const TaskPtr t2 = task("使用指南", "", t1);
    const TaskPtr t3 = task("常见问题", "", t1);
    const TaskPtr t4 = task("1. 列出想要完成的任务", "任务可以是短期或者长期的，明确或者模糊的都可以。", t2);
    const TaskPtr t5 = task("2. 对任务进行分解", "通过对任务的层层分解，理清思路，一步步推动任务落地", t2);
    const TaskPtr t6 = task("3. 在合适的时间完成任务", "定期每日回顾任务，选择合适的时间完成任务", t2);
    const TaskPtr t7 = task("如何查看今天或者明天待完成的任务",
                            "Orvane待办是基于任务维度而不是时间维度进行组织管理的，我们希望用户能更专注于任务本身。"
                            "我们鼓励用户每日回顾任务，在合适的时间完成任务。",
                            t3);
    const TaskPtr t8 = task("为什么不能设置任务截止时间",
                            "我们认为截止时间除了在任务截止的时候提醒用户，对帮助用户完成任务没有太多帮助，"
                            "反而会制造用户焦虑。我们鼓励用户每日对任务进行回顾，合理安排任务完成时间。",
                            t3);
    std::vector<TaskPtr> guide{t1, t2, t3, t4, t5, t6, t7, t8};
    co_await controller.saveTasks(std::move(guide));
    seedSettings(controller);
}

void seedSettings(MainController &controller) {
    auto setting = std::make_shared<Setting>(Setting::make());
    setting->initialized = true;
    setting->serverPassword = newServerPassword();
    controller.saveSetting(setting);
}

} // namespace plenk
