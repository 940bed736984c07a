// The application seams the engine uses without depending on Qt: message boxes,
// the message pump and the user-interface thread. The GUI installs Qt-backed
// implementations at start-up; tests install recorders.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Win32-style buttons and icons (combine one of each).
enum : unsigned {
    MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_ABORTRETRYIGNORE = 0x02, MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04, MB_RETRYCANCEL = 0x05,
    MB_ICONSTOP = 0x10, MB_ICONERROR = MB_ICONSTOP, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,  // the second button (No, Cancel) is the default
};
// Win32-style answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct MessageBoxRequest {
    std::string text;
    std::string title;
    unsigned flags = 0;
    bool toFront = true;  // bring the application to the front first
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows the box on the user-interface thread and returns the answer. Called
    // from a worker, the box is posted and the call returns IDOK at once.
    virtual int show(const MessageBoxRequest& request) = 0;
};

// Installs the service (not owned; must outlive its use). nullptr restores the
// default, which writes the box to stderr and answers IDOK.
void SetMessageBoxService(MessageBoxService* service);
MessageBoxService& GetMessageBoxService();
// Shows a box through the installed service.
int ShowMessageBox(const std::string& text, const std::string& title, unsigned flags, bool toFront = true);

// A service for tests: keeps every box shown and answers from a script
// (IDOK once the script is used up).
class RecordingMessageBoxService : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override;
    void script(std::vector<int> answers);
    std::vector<MessageBoxRequest> shown() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxRequest> shown_;
    std::vector<int> answers_;
    size_t nextAnswer_ = 0;
};

// Installs a RecordingMessageBoxService for the life of the object.
class ScopedMessageBoxRecorder {
public:
    ScopedMessageBoxRecorder();
    ~ScopedMessageBoxRecorder();
    RecordingMessageBoxService& operator*() { return service_; }
    RecordingMessageBoxService* operator->() { return &service_; }

private:
    RecordingMessageBoxService service_;
    MessageBoxService* previous_;
};

// The user-interface thread is the thread that called MarkUiThread (the main
// thread of a program; the test's thread in tests).
void MarkUiThread();
bool IsUiThread();

// Lets pending window messages run: calls the installed pump on the
// user-interface thread, does nothing on any other thread.
void ProcessMessages();
void SetMessagePump(std::function<void()> pump);

// Runs fn on the user-interface thread: at once when called there, else posted
// through the installed poster (the GUI's queued call; tests run it inline).
void PostToUiThread(std::function<void()> fn);
void SetUiPoster(std::function<void(std::function<void()>)> poster);
