"""Reads the desktop app's accessibility tree through AT-SPI, as a screen reader does, and fails
on what would leave a screen-reader user stuck:

- a control that takes the keyboard focus and is on screen but has no name;
- a task, a sub-task or a category on screen that is not an item of a list with its title;
- a row's actions that do not say which task they act on.

It walks the main screen, then opens a task's page through the row's own press action."""

import sys
import time

import pyatspi

LANGUAGE = sys.argv[1] if len(sys.argv) > 1 else "zh"
TEXTS = {
    "zh": {
        "categories": ["全部待办", "已完成", "收集箱", "个人", "工作"],
        "tasks": ["欢迎使用Orvane待办", "使用指南"],
        "guide": "使用指南",
        "subtasks": ["1. 列出想要完成的任务", "2. 对任务进行分解", "3. 在合适的时间完成任务"],
        "done": "完成：{}",
    },
    "en": {
        "categories": ["All", "Done", "Inbox", "Personal", "Work"],
        "tasks": ["Welcome to Orvane To-Do"],
        "guide": None,
        "subtasks": [],
        "done": "Done: {}",
    },
}[LANGUAGE]

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def wait_for(predicate, what, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = predicate()
        if found:
            return found
        time.sleep(0.2)
    print("FAIL: timed out waiting for", what)
    sys.exit(1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and (app.name or "").lower().startswith("plenk"):
            return app
    return None


def nodes(root):
    """Every object under root with its role, name and states (children of hidden ones too)."""
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            states = node.getState()
            yield node, node.getRoleName(), node.name or "", states
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
        except Exception:  # an object that went away while we walked
            continue


def showing(states):
    return states.contains(pyatspi.STATE_SHOWING)


def snapshot(app):
    return [(node, role, name, states) for node, role, name, states in nodes(app)]


def check_names(tree, screen):
    for node, role, name, states in tree:
        if states.contains(pyatspi.STATE_FOCUSABLE) and showing(states) and not name.strip():
            around = node.parent.name if node.parent else ""
            fail(f"{screen}: a focusable {role} without a name (description '{node.description}', in '{around}')")


def list_items(tree):
    return {name for _n, role, name, states in tree if role == "list item" and showing(states)}


def find(tree, role, name):
    for node, node_role, node_name, states in tree:
        if node_role == role and node_name == name:
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "Press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


app = wait_for(application, "the app on the accessibility bus")
tree = wait_for(lambda: (lambda t: t if TEXTS["tasks"][0] in list_items(t) else None)(snapshot(app)),
                "the task list", timeout=90)
time.sleep(0.5)
tree = snapshot(app)

check_names(tree, "main screen")
items = list_items(tree)
for title in TEXTS["categories"] + TEXTS["tasks"]:
    if title not in items:
        fail(f"main screen: '{title}' is not an item of a list")
for title in TEXTS["tasks"]:
    if not find(tree, "push button", TEXTS["done"].format(title)):
        fail(f"main screen: no action '{TEXTS['done'].format(title)}'")

if TEXTS["guide"]:
    press(find(tree, "list item", TEXTS["guide"]))
    page = wait_for(lambda: (lambda t: t if TEXTS["subtasks"][0] in list_items(t) else None)(snapshot(app)),
                    "the guide's page")
    time.sleep(0.5)
    page = snapshot(app)
    check_names(page, "task page")
    for title in TEXTS["subtasks"]:
        if title not in list_items(page):
            fail(f"task page: '{title}' is not an item of a list")

print(f"{len(failures)} problem(s)" if failures else "the accessibility tree reads as it should")
sys.exit(1 if failures else 0)
