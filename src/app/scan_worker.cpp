#include "app/scan_worker.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <QFile>

#include "app/scan_controller.h"

namespace tessaline {
namespace {

std::mutex factory_mutex;
ScanWorker::ControllerFactory controller_factory;

ScanWorker::ControllerFactory _current_factory() {
    std::lock_guard<std::mutex> lock(factory_mutex);
    return controller_factory;
}

QString _demangle(const std::type_info* type) {
    if (type == nullptr) return QStringLiteral("unknown exception");
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString text = QString::fromUtf8(status == 0 && name != nullptr ? name : type->name());
    std::free(name);
    return text;
}

// "<type>: <message>" of the exception being handled.
QString _describe_current() {
    try {
        throw;
    } catch (const std::exception& e) {
        return _demangle(&typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        return _demangle(abi::__cxa_current_exception_type()) + QStringLiteral(": (no message)");
    }
}

}  // namespace

ScanWorker::ScanWorker(QStringList roots, ScanOptions options)
    : QThread(nullptr), roots_(std::move(roots)), options_(options) {
    qRegisterMetaType<tessaline::ScanResult>("tessaline::ScanResult");
}

ScanWorker::~ScanWorker() {
    // QThread must not be destroyed while it runs: stop the scan at its next
    // cancellation point and wait for it.
    cancel_flag_.store(true, std::memory_order_release);
    wait();
}

void ScanWorker::set_controller_factory(ControllerFactory factory) {
    std::lock_guard<std::mutex> lock(factory_mutex);
    controller_factory = std::move(factory);
}

QString ScanWorker::describe_current_exception(const QString& where) {
    QString text = _describe_current();
    if (!where.isEmpty()) text += QStringLiteral("\nDuring: ") + where;
    return text;
}

void ScanWorker::cancel() {
    cancel_flag_.store(true, std::memory_order_release);
    emit stage_update(QStringLiteral("Cancelling scan..."));
}

void ScanWorker::run() {
    // Where a failure arose: the cache opening, or the last stage text.
    QString where = QStringLiteral("opening the hash cache");
    std::optional<ScanResult> result;
    QString failure;
    try {
        const ControllerFactory factory = _current_factory();
        std::unique_ptr<ScanController> controller =
            factory ? factory(*this) : std::make_unique<ScanController>();
        where = QStringLiteral("the start of the scan");

        // Direct: the controller lives on this thread, and the text must be
        // queued to the GUI in its place among the progress reports.
        connect(
            controller.get(), &ScanController::stage_changed, controller.get(),
            [this, &where](const QString& text) {
                where = text;
                emit stage_update(text);
            },
            Qt::DirectConnection);

        std::vector<std::string> roots;
        roots.reserve(static_cast<std::size_t>(roots_.size()));
        for (const QString& root : roots_) roots.push_back(QFile::encodeName(root).toStdString());

        result = controller->run_scan(
            roots, options_, [this](long long current, long long total) { emit progress_update(current, total); },
            [this] { return cancel_requested(); });
    } catch (...) {
        result.reset();
        failure = describe_current_exception(where);
    }
    // Exactly one end signal, and nothing after it.
    if (result) {
        emit scan_completed(*result);
    } else {
        emit scan_failed(failure);
    }
}

}  // namespace tessaline
