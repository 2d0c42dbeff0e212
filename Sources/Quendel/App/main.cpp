#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quendel");
    QMainWindow window;
    window.setWindowTitle("Quendel");
    window.resize(900, 620);
    window.show();
    return QApplication::exec();
}
