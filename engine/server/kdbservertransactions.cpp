// The transaction requests of the request thread: start (40), commit (41) and rollback (42) on a
// database the session has open. The transaction belongs to the session's database manager, so it
// lasts across requests until the client ends it or closes the database (which rolls it back).
#include "comms/kdbpayloads.h"
#include "comms/kdbrequests.h"
#include "server/kdbservermgr.h"
#include "server/kdbserverthread.h"

namespace kdb {

void TKDBServerThread::ServeStartTransaction(const TKDBRequestContext& context) {
  const TKDBStartTransactionRequest request = ReadStartTransactionRequest(comms_->Incoming(), client_release_);
  ObjectOf<TKDBDatabaseManager>(context).StartTransaction(request.tables, request.timeout);
  comms_->Begin(0);
}

void TKDBServerThread::ServeCommitTransaction(const TKDBRequestContext& context) {
  // The flags are not read: a commit over the wire always flushes.
  ObjectOf<TKDBDatabaseManager>(context).Commit(true);
  comms_->Begin(0);
}

void TKDBServerThread::ServeRollbackTransaction(const TKDBRequestContext& context) {
  ObjectOf<TKDBDatabaseManager>(context).Rollback();
  comms_->Begin(0);
}

}  // namespace kdb
