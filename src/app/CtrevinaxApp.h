#pragma once

#include <QString>
#include <memory>

class CmainDlg;
class Contacts;
class MainPages;
class InstanceLock;
class InstanceServer;
class ProvisioningData;

// The application object: loads the settings, installs the crash handler, keeps to one running
// copy per program file, carries out "/reset", "/resetnoask", "/exit" and "/minimized", and
// otherwise brings up the main window and hands over to it.
class CtrevinaxApp
{
public:
    CtrevinaxApp();
    ~CtrevinaxApp();

    // The process's own argument strings, so that a password among them can be blanked once read.
    void setProcessArguments(int argc, char** argv);
    // Needs the QApplication. True: run the event loop until the main window ends it.
    bool InitInstance();
    // Releases what the run held, before the QApplication goes away.
    void exitInstance();
    // The shut-down for a run that ends without returning from the event loop (the display gone):
    // the stack stops, settings and contacts are saved, and nothing more is asked of the display.
    void endSession();

private:
    quint32 onInstanceRequest(quint32 kind, const QString& text);
    // The address book the engine's presence reaches until the contacts page holds it.
    void connectContacts(CmainDlg& mainDlg);
    void loadContactFile(CmainDlg& mainDlg);
    // The login dialog, run modally; false unless its last attempt succeeded.
    bool runProvisioningLogin(ProvisioningData& provisioning, CmainDlg& mainDlg);

    int m_argc = 0;
    char** m_argv = nullptr; // not owned
    std::unique_ptr<InstanceLock> m_lock;
    std::unique_ptr<InstanceServer> m_server;
    std::unique_ptr<Contacts> m_contacts;
    std::unique_ptr<MainPages> m_pages;
};

extern CtrevinaxApp theApp;
