// One run of serving, from the start of the synchronisation to its stop. The start makes it and the stop destroys
// it: it owns what lives that long (the rules the listeners serve under, the sweep of abandoned pollers) and its
// destructor takes down, in the opposite order, whatever its constructor set up, so a start that fails half-way
// leaves nothing behind.
#pragma once
#include <memory>

#include "core/Settings.h"
#include "net/Serving_rules.h"
#include "state/Connections.h"

namespace core {

// The rules of the listeners and of the connection registry, from the settings (a zero limit takes the default).
net::ServingRules ServingRulesOf(const Settings& settings);
state::ConnectionRules ConnectionRulesOf(const Settings& settings);

class Serving {
 public:
  // Starts the chat's registries, loads the cache, starts the connection registry and both listeners, and the
  // sweep; Running() tells whether all of it came up (each failure is logged where it happens).
  explicit Serving(const Settings& settings);
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  bool Running() const { return running_; }

 private:
  bool Start(const Settings& settings);

  std::shared_ptr<const net::ServingRules> rules_;
  bool connections_started_ = false;
  int sweep_timer_ = 0;  // 0: none
  bool running_ = false;
};

}  // namespace core
