#pragma once

// The benchmarks' one synthetic data: task trees across categories as the screens see them,
// stored task records as the store sees them, and the min/max statistics every program reports.

#include "domain/category.h"
#include "domain/task.h"
#include "protocol/json.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace plenk::bench {

struct TaskTrees {
    std::vector<std::shared_ptr<Task>> tasks; // shuffled: children are not stored after parents
    std::vector<std::shared_ptr<Category>> categories;
    std::vector<std::shared_ptr<Task>> topLevel;
};

// Trees of ten (a top-level task, three steps, two sub-steps each) across 50 categories, until
// `taskCount` tasks; the same seed gives the same data in every program.
inline TaskTrees makeTaskTrees(int taskCount) {
    TaskTrees data;
    QRandomGenerator random(42);
    for (int i = 0; i < 50; ++i) {
        auto c = std::make_shared<Category>(Category::make(QStringLiteral("c%1").arg(i)));
        c->order = i + 1;
        data.categories.push_back(c);
    }
    const qint64 base = 1700000000000;
    auto stamp = [&] { return Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(base + random.bounded(1 << 30))); };
    for (int tree = 0; data.tasks.size() < size_t(taskCount); ++tree) {
        auto top = std::make_shared<Task>(Task::make(QStringLiteral("top %1").arg(tree)));
        top->category = data.categories[random.bounded(50)]->id;
        top->done = random.bounded(10) == 0;
        top->onTop = random.bounded(20) == 0;
        top->content = QStringLiteral("第一行\n第二行");
        top->createdAt = top->updatedAt = stamp();
        data.tasks.push_back(top);
        data.topLevel.push_back(top);
        for (int c = 0; c < 3; ++c) {
            auto child = std::make_shared<Task>(Task::make(QStringLiteral("step")));
            child->pid = top->id;
            child->order = 2 - c;
            child->done = random.bounded(3) == 0;
            child->updatedAt = stamp();
            data.tasks.push_back(child);
            for (int g = 0; g < 2; ++g) {
                auto grandchild = std::make_shared<Task>(Task::make(QStringLiteral("sub")));
                grandchild->pid = child->id;
                grandchild->order = g;
                grandchild->updatedAt = stamp();
                data.tasks.push_back(grandchild);
            }
        }
    }
    for (size_t i = data.tasks.size() - 1; i > 0; --i)
        std::swap(data.tasks[i], data.tasks[random.bounded(quint32(i + 1))]);
    return data;
}

// A task as the app stores it, about 600 bytes of JSON.
inline Json taskRecord(int index) {
    const std::string content =
        "周会纪要：确认下季度目标，整理客户反馈，安排测试环境，补充接口文档，跟进发布计划。"
        "Follow up with the design review and the release checklist before Friday.";
    return Json{{"loaded", true},
                {"pid", nullptr},
                {"id", "t" + std::to_string(index) + "xKq3_Z"},
                {"title", "整理第" + std::to_string(index) + "周的工作报告"},
                {"content", content + content.substr(0, 60)},
                {"attachments", Json::array({"report.pdf"})},
                {"category", "c8Hq2LmZ1a"},
                {"order", index},
                {"onTop", index % 17 == 0},
                {"done", index % 3 == 0},
                {"doneAt", index % 3 == 0 ? Json("2024-05-02T18:04:11.532") : Json(nullptr)},
                {"createdAt", "2024-05-01T09:30:15.123"},
                {"updatedAt", "2024-05-01T09:30:15.123456"},
                {"lazyFields", ""}};
}

inline Json taskRecords(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(taskRecord(i));
    return list;
}

// Every benchmark reports its fastest and slowest repetition beside the mean.
inline void withRange(benchmark::internal::Benchmark *benchmark) {
    benchmark->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics("max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
}

} // namespace plenk::bench
