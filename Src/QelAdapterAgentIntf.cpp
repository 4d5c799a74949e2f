// The interface's own members, defined here so that the module exports them
// (with the interface's table) for the suite's other modules.
#include "QelAdapterAgentIntf.h"

CQelAdapterAgentIntf::CQelAdapterAgentIntf() = default;

CQelAdapterAgentIntf::CQelAdapterAgentIntf(const CQelAdapterAgentIntf&) = default;

CQelAdapterAgentIntf& CQelAdapterAgentIntf::operator=(const CQelAdapterAgentIntf&) = default;

CQelAdapterAgentIntf::~CQelAdapterAgentIntf() = default;
