#pragma once
// The TWS socket-protocol codec (classic text framing, server versions 176..200). No I/O.

#include "varnel/ibkr_wire/client_messages.hpp"
#include "varnel/ibkr_wire/contract.hpp"
#include "varnel/ibkr_wire/dispatch.hpp"
#include "varnel/ibkr_wire/error.hpp"
#include "varnel/ibkr_wire/field_reader.hpp"
#include "varnel/ibkr_wire/field_writer.hpp"
#include "varnel/ibkr_wire/frame.hpp"
#include "varnel/ibkr_wire/framer.hpp"
#include "varnel/ibkr_wire/handshake.hpp"
#include "varnel/ibkr_wire/server_messages.hpp"
#include "varnel/ibkr_wire/versions.hpp"
