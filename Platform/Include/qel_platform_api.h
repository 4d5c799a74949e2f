// Linkage of the functions that the platform layer exports to every module.
#pragma once

#define QEL_PLATFORM_API __attribute__((visibility("default")))
#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
