// Presses "Open desktop" once, on the real workspace of the desktop its environment
// describes, and prints the status line it ends with. A process of its own per layout,
// because GLib reads the XDG directories once per process.

#include "fakes/fake_toolkit.h"
#include "viewer_install.h"
#include "workspace_controller.h"

#include <QCoreApplication>
#include <iostream>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: viewer_layout_probe <link>\n";
        return 2;
    }
    QCoreApplication application(argc, argv);
    ondrevo::fixtures::WorkspaceController controller;
    controller.toolkit->window->onScreen = ondrevo::Screen{512, 320, 1.5};
    auto& status = *controller.toolkit->labels.at(1);

    controller.delegate->application({argv[1]});
    const std::string before = status.text;
    controller.delegate->openDesktop();
    // The install sentence comes at once; a launch's outcome through the main queue.
    if (status.text == before) {
        ondrevo::fixtures::waitFor([&] { return status.text != before; });
    }
    std::cout << status.text << std::flush;
    return 0;
}
