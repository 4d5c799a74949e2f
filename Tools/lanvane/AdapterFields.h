// The columns of an adapter listing, named as the members of the adapter
// object of --json, and the formats list writes them in: an aligned table
// for people, JSON, CSV or TSV for other programs.
#pragma once

#include <string>
#include <vector>

#include "AdapterFacts.h"
#include "ToolError.h"

#include "Console.h"

enum class ListFormat { kTable, kJson, kCsv, kTsv };

// The cells people read: "-" for what is not known, states and ports in words.
std::string OrNone(const std::optional<std::string>& value);
Cell PortCell(const AdapterFacts& adapter);
Cell StateCell(const AdapterFacts& adapter);

struct AdapterField;

// The format named by --format ("table", "json", "csv", "tsv").
Failure ParseListFormat(const std::string& name, ListFormat& format);
// The fields named by --fields ("id,name,pci"); every table column when empty.
Failure ParseFields(const std::string& names, std::vector<const AdapterField*>& fields);

// Writes the adapters to standard output in the format, with the fields.
void PrintAdapterList(const std::vector<AdapterFacts>& adapters, const std::vector<const AdapterField*>& fields,
                      ListFormat format);
// The adapter objects of --json; with fieldsNamed, only the fields' members.
Json AdapterListJson(const std::vector<AdapterFacts>& adapters, const std::vector<const AdapterField*>& fields,
                     bool fieldsNamed);
