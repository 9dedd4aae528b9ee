// The binary interface between the chat server and the plug-in: calling convention, export marker and the two
// host callbacks. The server is a 32-bit Windows program, so every argument is 32 bits wide there.
#pragma once
#include <cstdint>

#ifdef _WIN32
#define MURMUREL_CALL __stdcall
#define MURMUREL_EXPORT extern "C" __declspec(dllexport)
#else
#define MURMUREL_CALL
#define MURMUREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Asks the host to act (a command). No result is used.
using HostProcessFn = void(MURMUREL_CALL*)(uint32_t plugin_id, int32_t command_id, const uint8_t* buffer, int32_t size);
// Asks the host for data: called once with a null buffer to learn the size, then with a buffer of that size.
using HostGetDataFn = int32_t(MURMUREL_CALL*)(uint32_t plugin_id, int32_t data_id, uint8_t* out_buffer,
                                              int32_t out_size, const uint8_t* in_buffer, int32_t in_size);

// The six exports, as the host (and the devhost) look them up.
using PluginStartFn = int32_t(MURMUREL_CALL*)(uint32_t plugin_id, HostProcessFn host_process,
                                              HostGetDataFn host_get_data);
using PluginProcessFn = void(MURMUREL_CALL*)(int32_t event_code, const uint8_t* buffer, int32_t size);
using PluginGetDataFn = int32_t(MURMUREL_CALL*)(int32_t data_id, int32_t ignored1, int32_t ignored2,
                                                uint8_t* out_buffer, int32_t out_size);
using PluginVoidFn = void(MURMUREL_CALL*)();
