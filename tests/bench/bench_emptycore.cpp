// An empty Qt Core program: the start-up that bench_cli holds vdy-cli against.
#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return 0;
}
