// murmurel-devhost: a simulated CommFort chat server that loads the plug-in library and is driven over a control
// channel.
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "devhost/Control.h"
#include "devhost/Demo.h"
#include "devhost/Devhost.h"
#include "platform/Dynamic_library.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

namespace {

// The help text, printed for --help and after a wrong or incomplete argument. Its defaults,
// operation names and event numbers are plain text that nothing checks, so a change to any of them
// in the code has to be repeated here.
constexpr char kUsage[] =
    "Usage: murmurel-devhost [--home DIR] [--control-port N] [--demo] [--no-start] [--plugin PATH] [--keep N]\n"
    "\n"
    "Loads the Murmurel plug-in library the way the CommFort server does and plays the chat server for it: an\n"
    "in-memory chat answers the plug-in's data requests, its commands are carried out with the events a real\n"
    "server sends back, and every export and event is called on one host thread.\n"
    "\n"
    "  --home DIR          host directory answered to data id 2010 (default: the current folder)\n"
    "  --control-port N    control port, bound to 127.0.0.1 only (default 9750)\n"
    "  --demo              seed a small live chat: channels, users, someone chatting now and then, an image at times\n"
    "                      (also creates DIR/Murmurel/images so that images are stored)\n"
    "  --no-start          load the library but wait for plugin_start\n"
    "  --plugin PATH       the plug-in library (default: the one beside this program)\n"
    "  --keep N            commands and events keep the latest N records each (default 200000)\n"
    "  --help              this text\n"
    "\n"
    "Control: one JSON object per line on the control port and on standard input, one reply line each:\n"
    "  {\"ok\":true,...} or {\"ok\":false,\"error\":\"...\"}. Operations (\"op\"), defaults in brackets:\n"
    "  channel_add name, topic [\"\"], greeting [\"\"], visible [true], access [false]\n"
    "                                  a new channel (no event)\n"
    "  user_add name, password [\"\"], ip [\"127.0.0.1\"], sex [0], ip_hidden [false]\n"
    "                                  a registered user, not in the chat (no event)\n"
    "  register name, password [\"\"], ip [\"127.0.0.1\"], sex [0]\n"
    "                                  a user registers (event 1081)\n"
    "  ban name                        bans the user; one in the chat leaves it (1079)\n"
    "  refuse_next name, reason        the next login (1001) of the name is refused with the reason (1090)\n"
    "  enter name                      the user enters the chat (1078)\n"
    "  leave name                      the user leaves the chat (1079)\n"
    "  join name, channel              the user joins the channel (1072 to each virtual user in it)\n"
    "  part name, channel              the user leaves the channel (1073 to each virtual user in it)\n"
    "  say name, channel, text, mode [0], image_base64 [none]\n"
    "                                  a public message (1070 to each virtual user in the channel)\n"
    "  topic name, channel, topic      the user sets the channel's topic (1071 to each virtual user in it)\n"
    "  status name, state              the user's status text changes (1077)\n"
    "  icon name, sex                  the user's icon changes (1076)\n"
    "  plugin_start, plugin_stop       PluginStart / PluginStop (a stop drops the plug-in's virtual users)\n"
    "  plugin_reload                   stop as the host does, unload the library, load it again and start it\n"
    "                                  (answers unloaded: whether the system had let the library go)\n"
    "  process                         the devhost process's threads, handles (descriptors), resident,\n"
    "                                  private and heap bytes\n"
    "  state                           the chat: channels, users, who is online, memberships, virtual users\n"
    "  commands since [0]              every data request and command of the plug-in after number since (the\n"
    "                                  latest 200,000 are kept):\n"
    "                                  "
    "{\"n\",\"kind\":\"data\"|\"command\",\"id\",\"fields\",\"host_thread\",\"size\",\"raw\"}\n"
    "  events since [0]                every event delivered to the plug-in after number since (the latest\n"
    "                                  200,000 are kept):\n"
    "                                  {\"n\",\"code\",\"fields\",\"size\"}\n"
    "  quit                            stop the plug-in and exit\n"
    "Window operations (the Windows build only; the Linux build answers them with an error):\n"
    "  windows                         each window of the plug-in: window (its class), caption, visible, x, y,\n"
    "                                  width, height, client_width, client_height, owner, controls (name, class,\n"
    "                                  text, hint, enabled, visible, checked, x, y, width, height, image, colour,\n"
    "                                  line_colours; a grid: columns, column_widths, rows, cell_colours,\n"
    "                                  cell_hints, selected; a list box: items, selected; a progress bar:\n"
    "                                  position, max) and, for the main window, tray (hint, items, shown)\n"
    "  click window, control           clicks an enabled, visible control of an enabled window\n"
    "  tray item | menu                picks a tray menu item (tray_icon: a click on the icon); menu true opens\n"
    "                                  the menu at the mouse pointer, false closes it\n"
    "  box press [none]                the open message box (caption, text, buttons, owner); press OK, Cancel,\n"
    "                                  Yes or No\n"
    "  close window                    the window's close box\n"
    "  screenshot path, window [all]   saves the window (or the whole screen) as a 24-bit .bmp file\n"
    "  clipboard                       the clipboard's text\n"
    "  select window, control, index   chooses an item of a list box\n"
    "  type window, control, text      replaces an edit's text, as typing does\n"
    "  popup window, row, item         the right mouse button on a grid row, then a popup menu item by name\n"
    "  key window, key                 Esc (escape) or Enter (enter) pressed in the window\n"
    "  resize window, width, height    the window's outer size, as dragging its border makes it\n"
    "  column window, control, index, width\n"
    "                                  a grid column's width, as dragging its header divider makes it\n"
    "  taskbar_created [keep_icons]    the shell restarts: its icons are gone (unless keep_icons), then\n"
    "                                  every window hears \"TaskbarCreated\"\n"
    "  Controls are found by the window property Murmurel.Name; input is posted to the host thread and the\n"
    "  reply comes once the host thread has taken it.\n"
    "Names in enter, join, say and the like must exist; ordinary users only (the plug-in's virtual users act\n"
    "through the plug-in). Operations that change the chat answer after their events were delivered; when the\n"
    "plug-in was called, the reply adds delivered_at_us (steady clock, microseconds, of the first PluginProcess\n"
    "call), host_busy_us (the time those calls took in all) and host_cpu_us (the host thread's processor time\n"
    "over them).\n"
    "\n"
    "The plug-in's commands: 1001 logs a virtual user in (1078; an unknown name is registered first, 1081; refused\n"
    "with 1090: reason 7 wrong password, 2 banned, 1 bad name, 0 server full, 4 name already in the chat),\n"
    "1002 takes it out (1079), 1020 posts (1070 to each virtual user in the channel), 1026 joins (1062 to it, 1072\n"
    "to the other virtual users; an unknown channel is opened), 1027 leaves (1073 to each, the leaver included),\n"
    "2100 stops the plug-in.\n";

// Cuts the program's path after its last slash of either kind and appends the library's file name:
// "bin/murmurel-devhost" gives "bin/" and the name. A path without a slash gives the current
// folder, written out with a leading dot so that the result still contains a folder.
std::string DefaultPluginPath(const char* argv0) {
  std::string self = argv0;
  const size_t slash = self.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
  const std::string here = std::string(".") + platform::NativeFolderSeparator();
  return (folder.empty() ? here : folder) + platform::PluginLibraryFileName();
}

// Ends with a separator, the form that main also gives to a --home value.
std::string CurrentFolder() {
  return std::string(".") + platform::NativeFolderSeparator();
}

// Ctrl-C and termination ask the control loop to quit, so the plug-in is stopped through PluginStop.
volatile std::sig_atomic_t g_interrupted = 0;
// Sets the flag and does nothing else, since very little may be done inside a signal handler. The
// waiting loop in main looks at the flag and does the real work.
extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
}

}  // namespace

// Reads the arguments, loads the library, starts the plug-in and the two control channels, then
// waits until someone asks to quit and takes it all down in reverse. Exit code 2 means a bad
// argument, 1 a library that did not load, and 0 a normal end.
int main(int argc, char** argv) {
  devhost::Options options;
  options.plugin_path = DefaultPluginPath(argv[0]);
  options.home = CurrentFolder();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Returns the argument after the current one and moves i onto it, so the loop does not read
    // the value as an option. It takes whatever comes next: in "--home --demo" the folder is
    // "--demo". With nothing left it prints the help and exits at once.
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "murmurel-devhost: " << name << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--home") {
      options.home = value("--home");
    } else if (arg == "--control-port") {
      const std::string port = value("--control-port");
      try {
        options.control_port = std::stoi(port);
      } catch (...) {
        // Text that is no number, or one too large for an int, becomes -1 and is then refused by
        // the range test below, so there is one error path for both.
        options.control_port = -1;
      }
      if (options.control_port <= 0 || options.control_port > 65535) {
        std::cerr << "murmurel-devhost: bad control port: " << port << "\n";
        return 2;
      }
    } else if (arg == "--demo") {
      options.demo = true;
    } else if (arg == "--no-start") {
      options.start = false;
    } else if (arg == "--plugin") {
      options.plugin_path = value("--plugin");
    } else if (arg == "--keep") {
      const std::string keep = value("--keep");
      // 0 lies outside the accepted range, so a value that cannot be read keeps it and is refused
      // by the same test as a number that is too small.
      long long kept = 0;
      try {
        kept = std::stoll(keep);
      } catch (...) {
      }
      if (kept < 1 || kept > 100000000) {
        std::cerr << "murmurel-devhost: bad --keep: " << keep << "\n";
        return 2;
      }
      options.kept_records = static_cast<size_t>(kept);
    } else {
      std::cerr << "murmurel-devhost: unknown argument: " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // Gives the folder a closing separator, so "data" becomes "data/" on Linux while "data/" stays
  // as it is. An empty value is left empty, as a separator alone would mean the root folder.
  if (!options.home.empty() && options.home.back() != '/' && options.home.back() != '\\') {
    options.home += platform::NativeFolderSeparator();
  }
  // Comes before anything that opens a socket; Windows needs its socket library started first.
  platform::InitSockets();

  devhost::Devhost devhost(options);
  // Filled by Load here and later by the TCP thread, which holds a reference to it, so it has to
  // live until that thread is joined.
  std::string error;
  if (!devhost.Load(error)) {
    std::cerr << "murmurel-devhost: " << error << "\n";
    return 1;
  }
  // std::endl flushes, so a program that reads this output through a pipe gets the title at once.
  std::cout << platform::Utf16ToUtf8(devhost.PluginTitle()) << std::endl;
  // The order matters: the channels and users are seeded before the plug-in starts, so it finds
  // them there, and the chatter is created after the start. With --no-start the chatter runs
  // although the plug-in is not started yet.
  if (options.demo) devhost::SeedDemoChat(devhost);
  if (options.start) devhost.PluginStart();
  std::unique_ptr<devhost::DemoChatter> chatter;
  if (options.demo) chatter = std::make_unique<devhost::DemoChatter>(devhost);

  // Shared by the TCP thread, the input thread and the loop below; a quit asked for through any of
  // them ends the loop.
  devhost::Control control(devhost);
  std::thread tcp([&] {
    if (!control.ServeTcp(options.control_port, error)) {
      std::cerr << "murmurel-devhost: " << error << "\n";
      // Without its port the devhost gives up: the request ends the loop in main, which would
      // otherwise go on waiting.
      control.RequestQuit();
    }
  });
  std::thread input([&] {
    control.ServeStdin();
    // End of input alone does not stop a devhost that runs in the background; quit does.
  });
  // Detached because a read of standard input can block for as long as no line comes, and joining
  // the thread would then hold up the exit.
  input.detach();
  // Installed after the loading and the start, so until this point Ctrl-C ends the process in the
  // system's default way, without PluginStop.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  while (!control.QuitRequested()) {
    // The flag is looked at ten times a second, so a signal takes effect within about 100 ms. The
    // request also tells the control channel, whose thread is joined next.
    if (g_interrupted) control.RequestQuit();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The TCP thread ends first and the chatter second, so neither of them acts on the chat while
  // the plug-in is being stopped.
  tcp.join();
  chatter.reset();
  // The plug-in may not be running by now: --no-start may have kept it from starting, or a
  // plugin_stop operation may have stopped it already.
  if (devhost.PluginStarted()) devhost.PluginStop();
  std::cout << "murmurel-devhost: stopped" << std::endl;
  return 0;
}
