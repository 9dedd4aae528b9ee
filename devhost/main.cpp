// murmurel-devhost: a simulated CommFort chat server that loads the plug-in library and is driven over a control
// channel.
#include <iostream>
#include <string>
#include <thread>

#include "devhost/Control.h"
#include "devhost/Devhost.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

namespace {

constexpr char kUsage[] =
    "Usage: murmurel-devhost [--home DIR] [--control-port N] [--demo] [--no-start] [--plugin PATH]\n"
    "\n"
    "Loads the Murmurel plug-in library the way the CommFort server does and plays the chat server for it.\n"
    "  --home DIR          host directory answered to data id 2010 (default: the current folder)\n"
    "  --control-port N    control port on 127.0.0.1 (default 9750)\n"
    "  --demo              seed a small live chat\n"
    "  --no-start          load the library but wait for plugin_start\n"
    "  --plugin PATH       the plug-in library (default: the one beside this program)\n"
    "\n"
    "Control: one JSON object per line on the control port and on standard input, one reply line each:\n"
    "  {\"ok\":true,...} or {\"ok\":false,\"error\":\"...\"}. Operations (\"op\"):\n"
    "  plugin_start, plugin_stop       start or stop the plug-in (PluginStart / PluginStop)\n"
    "  state                           the simulated chat and the plug-in's state\n"
    "  commands [since]                every data request and command the plug-in made, in order\n"
    "  quit                            stop the plug-in and exit\n";

std::string DefaultPluginPath(const char* argv0) {
  std::string self = argv0;
  const size_t slash = self.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
#ifdef _WIN32
  return folder + "murmurel.cfplug.dll";
#else
  return (folder.empty() ? "./" : folder) + "libmurmurel.so";
#endif
}

std::string CurrentFolder() {
#ifdef _WIN32
  return ".\\";
#else
  return "./";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  devhost::Options options;
  options.plugin_path = DefaultPluginPath(argv[0]);
  options.home = CurrentFolder();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
    } else {
      std::cerr << "murmurel-devhost: unknown argument: " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (!options.home.empty() && options.home.back() != '/' && options.home.back() != '\\') {
#ifdef _WIN32
    options.home += '\\';
#else
    options.home += '/';
#endif
  }
  platform::InitSockets();

  devhost::Devhost devhost(options);
  std::string error;
  if (!devhost.Load(error)) {
    std::cerr << "murmurel-devhost: " << error << "\n";
    return 1;
  }
  std::cout << platform::Utf16ToUtf8(devhost.PluginTitle()) << std::endl;
  if (options.start) devhost.PluginStart();

  devhost::Control control(devhost);
  std::thread tcp([&] {
    if (!control.ServeTcp(options.control_port, error)) {
      std::cerr << "murmurel-devhost: " << error << "\n";
      control.RequestQuit();
    }
  });
  std::thread input([&] {
    control.ServeStdin();
    // End of input alone does not stop a devhost that runs in the background; quit does.
  });
  input.detach();
  tcp.join();
  if (devhost.PluginStarted()) devhost.PluginStop();
  std::cout << "murmurel-devhost: stopped" << std::endl;
  return 0;
}
