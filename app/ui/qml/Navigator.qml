import QtQuick
import QtQuick.Controls.Basic
import Plenk

// Not a bound component: StackView builds its pages in its own context.
// A navigator of the NavigationService: the root one (pages in the page frame, the login
// screen without it) or the nested one of the home view's right-hand pane.
StackView {
    id: navigator

    required property bool nested

    // Called by the NavigationService with the route it resolved; untyped because C++ passes
    // variants. Returns the page now on top.
    function pushRoute(page, framed, routeArguments, replaceAll, animated) {
        const component = framed ? frameComponent : navigator.pageComponent(page);
        const properties = framed ? {
            "page": page,
            "routeArguments": routeArguments
        } : {
            "routeArguments": routeArguments
        };
        let operation = StackView.Immediate;
        if (animated)
            operation = replaceAll ? StackView.ReplaceTransition : StackView.PushTransition;
        if (replaceAll)
            return navigator.replace(null, component, properties, operation);
        return navigator.push(component, properties, operation);
    }
    function popRoute(): void {
        navigator.pop();
    }
    // A page closing itself (its back button, or its task gone): only the page on top closes.
    function closePage(item: Item): void {
        if (navigator.depth > 1 && navigator.currentItem === item)
            navigator.pop();
    }
    function pageComponent(page: string): Component {
        if (page === "login")
            return loginComponent;
        if (page === "taskDetail")
            return taskDetailComponent;
        if (page === "settings")
            return settingsComponent;
        if (navigator.nested)
            return emptyDetailComponent;
        return homeComponent;
    }

    initialItem: navigator.nested ? emptyDetailComponent : frameComponent
    focus: true
    Component.onCompleted: Navigation.attachNavigator(navigator, navigator.nested)
    Component.onDestruction: Navigation.detachNavigator(navigator)

    Component {
        id: frameComponent

        PageFrame {
            id: framedPage

            pageComponent: navigator.pageComponent(framedPage.page)
        }
    }
    Component {
        id: homeComponent

        HomePage {}
    }
    Component {
        id: taskDetailComponent

        TaskDetailPage {}
    }
    Component {
        id: settingsComponent

        SettingsPage {}
    }
    Component {
        id: emptyDetailComponent

        EmptyDetailPage {}
    }
    Component {
        id: loginComponent

        LoginPage {}
    }
}
